/*
 * Turns the facts gathered about one recording into aligned text lines, and returns them as one
 * string without printing or reading anything itself. Small helpers format numbers, counts and
 * sensor lists; the functions above them word one topic each, and textReport puts their results
 * behind labels in a fixed order. Values that could not be determined come as empty optionals and
 * are worded as unknown or left out. The failure text in the facts is not looked at, so a caller
 * has to deal with a failed inspection before asking for a report.
 */
#include "text_report.h"

#include <algorithm>
#include <cstdio>

#include "base/printable_text.h"

namespace {

// Gaps named in the text; the JSON output has more.
constexpr size_t kGapsShown = 5;
// The incomplete frame sets beyond these are only counted, so a badly cut recording doesn't flood
// the report.
constexpr size_t kIncompleteShown = 5;

// The pattern must take exactly one double. A result longer than 63 characters is cut, not written
// past the buffer.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string plural(long long count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string megabytes(uint64_t bytes)
{
    return format("%.1f MB", static_cast<double>(bytes) / 1e6);
}

// The label is padded to 12 characters after two spaces, so texts start in the same column; an
// empty label gives a continuation line under the previous one. Only the label passes through the
// fixed buffer, so the text may be of any length.
std::string line(const char* label, const std::string& text)
{
    char head[32];
    std::snprintf(head, sizeof head, "  %-12s", label);
    return head + text + "\n";
}

std::string sensorList(const std::vector<int>& sensors)
{
    if (sensors.empty())
        return "no sensor";
    std::string text = sensors.size() == 1 ? "sensor " : "sensors ";
    for (size_t i = 0; i < sensors.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(sensors[i]);
    return text;
}

std::string rigLine(const RecordingFacts& facts)
{
    return printable(facts.model) + " " + printable(facts.secondId) + ", " + plural(facts.sensors, "sensor", "sensors") + " of " +
           std::to_string(facts.width) + " x " + std::to_string(facts.height) + ", " +
           (facts.colour ? "colour" : "grey");
}

// The last frame is read on the strength of the first alone: countFrameSets sets both together, or
// neither when there are no raw frame files.
std::string frameSetsText(const RecordingFacts& facts)
{
    if (!facts.firstFrame)
        return "none";
    std::string text = std::to_string(facts.completeFrameSets) + " complete, frames " +
                       std::to_string(*facts.firstFrame) + " to " + std::to_string(*facts.lastFrame);
    if (!facts.incomplete.empty())
        text += ", " + std::to_string(facts.incomplete.size()) + " incomplete";
    return text;
}

// A run of frame numbers without files after the last complete frame set arrives as a single entry
// with no sensors, named by the first number of the run.
std::string incompleteText(const IncompleteFrameSet& frameSet)
{
    return "frame set " + std::to_string(frameSet.frame) + " has " + sensorList(frameSet.sensorsPresent) +
           (frameSet.atEnd ? " only, at the end: what a capture that was killed leaves"
                           : " only: damage, rig_develop stops there");
}

std::string timeText(const RecordingTiming& timing)
{
    std::string text = "start ";
    text += timing.startNs ? format("%.6f s", static_cast<double>(*timing.startNs) / 1e9) : "unknown";
    text += ", duration ";
    text += timing.durationS ? format("%.3f s", *timing.durationS) : "unknown";
    if (timing.rateFps)
        text += ", " + format("%.2f frame sets/s", *timing.rateFps);
    return text;
}

// The median stands for both values: whoever fills the timing must set the largest interval
// whenever the median is set.
std::string intervalText(const RecordingTiming& timing)
{
    if (!timing.medianIntervalMs)
        return "unknown";
    return "median " + format("%.3f ms", *timing.medianIntervalMs) + ", largest " +
           format("%.3f ms", *timing.maxIntervalMs) + " (before frame " + std::to_string(timing.maxIntervalFrame) +
           ")";
}

// Keeps "none missed" apart from "not known": a count of 0 prints as "0". Gaps are printed in
// stored order, so the list must come sorted with the largest first for the wording to hold. With
// seven gaps, five are named and ", ..." follows.
std::string missedText(const std::optional<RecordingTiming>& timing)
{
    if (!timing)
        return "unknown: no usable time stamps";
    if (!timing->missed)
        return "unknown: the recorded index tells nothing";
    std::string text = std::to_string(*timing->missed);
    if (timing->gaps.empty())
        return text;
    text += "; largest gaps:";
    for (size_t i = 0; i < std::min(kGapsShown, timing->gaps.size()); ++i)
        text += (i == 0 ? " " : ", ") + std::to_string(timing->gaps[i].missed) + " before frame " +
                std::to_string(timing->gaps[i].beforeFrame);
    if (timing->gaps.size() > kGapsShown)
        text += ", ...";
    return text;
}

std::string spreadText(const RecordingTiming& timing, int sensors)
{
    if (!timing.spread)
        return noSpreadText(sensors);
    return "spread median " + format("%.1f us", timing.spread->medianUs) + ", largest " +
           format("%.1f us", timing.spread->maxUs) + " (frame set " + std::to_string(timing.spread->maxFrame) + ")";
}

std::string filesText(const RecordingFacts& facts)
{
    std::string text = plural(facts.rawFiles, "raw frame file", "raw frame files") + ", " +
                       megabytes(facts.rawBytes);
    if (facts.developed > 0)
        text += "; " + plural(facts.developed, "developed image", "developed images");
    if (facts.stitched > 0)
        text += "; " + plural(facts.stitched, "panorama", "panoramas");
    return text;
}

} // namespace

std::string textReport(const RecordingFacts& facts)
{
    // Names from the file system and texts from device_info are escaped here,
    // where they are printed; the remarks' texts were made with escaped names.
    std::string text = "Recording " + printable(facts.directory) + "\n";
    if (facts.beingRecorded)
        text += line("state:", "being recorded: a capture holds the directory; the frame sets it is still "
                               "writing are left out");
    text += line("rig:", rigLine(facts));
    // Without a rig the frame sets were never judged, so the report ends here. The list of damage
    // must not be empty: readRig adds the reason device_info stopped before it leaves the rig
    // unknown.
    if (!facts.rigKnown) {
        text += line("health:", "damaged: " + facts.damaged.front().text);
        return text;
    }
    text += line("frame sets:", frameSetsText(facts));
    for (size_t i = 0; i < std::min(kIncompleteShown, facts.incomplete.size()); ++i)
        text += line("", incompleteText(facts.incomplete[i]));
    // With 8 incomplete frame sets, five get their own line and this one says "and 3 more".
    if (facts.incomplete.size() > kIncompleteShown)
        text += line("", "and " + std::to_string(facts.incomplete.size() - kIncompleteShown) + " more");
    if (facts.timing) {
        text += line("time:", timeText(*facts.timing));
        text += line("interval:", intervalText(*facts.timing));
    } else {
        text += line("time:", "unknown: no usable time stamps (timestamps.csv)");
    }
    // Printed with or without timing, since missedText words the missing case itself.
    text += line("missed:", missedText(facts.timing));
    if (facts.timing)
        text += line("sensors:", spreadText(*facts.timing, facts.sensors));
    text += line("files:", filesText(facts));
    for (const std::string& leftover : facts.leftovers)
        text += line("leftover:", printable(leftover) + " (temporary file of a killed program; no damage)");
    for (const FileRemark& note : facts.notes)
        text += line("note:", printable(note.file) + ": " + note.text);
    std::string health = facts.damaged.empty() ? "whole" : "damaged, " + plural(static_cast<long long>(facts.damaged.size()), "file", "files");
    health += facts.checked ? " (every byte checked)" : " (headers and sizes; --check reads every byte)";
    text += line("health:", health);
    for (const FileRemark& damage : facts.damaged)
        text += line("", printable(damage.file) + ": " + damage.text);
    return text;
}
