/*
 * Builds the JSON report from facts gathered elsewhere: one object per recording, filled by
 * recordingObject with the help of addTiming and the small list builders, then printed with an
 * indent of two. The ordered JSON type keeps keys in the order they are assigned, so the order of
 * the statements is the order in the report. Unknown values are written as null, so that a reader
 * of the report finds the same keys for every recording that could be read.
 */
#include "json_report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/printable_text.h"

namespace {

using Json = nlohmann::ordered_json;

// At most this many gaps, the largest first.
constexpr size_t kMaxGaps = 10;

template <typename T>
Json valueOrNull(const std::optional<T>& value)
{
    // Both branches are spelled as Json because the conditional needs one common type.
    return value ? Json(*value) : Json(nullptr);
}

Json remarks(const std::vector<FileRemark>& list, const char* textKey)
{
    // Made an array explicitly, so that an empty list prints as [] and not as null.
    Json array = Json::array();
    for (const FileRemark& remark : list)
        array.push_back(Json{{"file", printable(remark.file)}, {textKey, remark.text}});
    return array;
}

Json incompleteFrameSets(const std::vector<IncompleteFrameSet>& list)
{
    Json array = Json::array();
    // A braced list whose elements are all pairs starting with a string becomes a JSON object,
    // here one per frame set.
    for (const IncompleteFrameSet& frameSet : list)
        array.push_back(Json{{"frame", frameSet.frame},
                             {"sensors_present", frameSet.sensorsPresent},
                             {"at_end", frameSet.atEnd}});
    return array;
}

void addTiming(const std::optional<RecordingTiming>& timing, Json& object)
{
    // Without timing every key below is still written, as null.
    const bool known = timing.has_value();
    object["start_ns"] = known ? valueOrNull(timing->startNs) : Json(nullptr);
    object["duration_s"] = known ? valueOrNull(timing->durationS) : Json(nullptr);
    object["rate_fps"] = known ? valueOrNull(timing->rateFps) : Json(nullptr);
    // The median stands for the whole group: maxIntervalMs is dereferenced unchecked, so it has to
    // be set whenever medianIntervalMs is.
    object["interval_ms"] = known && timing->medianIntervalMs
                                ? Json{{"median", *timing->medianIntervalMs},
                                       {"max", *timing->maxIntervalMs},
                                       {"max_before_frame", timing->maxIntervalFrame}}
                                : Json(nullptr);
    object["missed"] = known ? valueOrNull(timing->missed) : Json(nullptr);
    // An unknown number of missed frame sets gives null for the gaps, while a known number with no
    // gaps gives an empty array.
    if (known && timing->missed) {
        Json gaps = Json::array();
        // Takes the gaps from the front without sorting, so timing->gaps has to arrive with the
        // largest first. Of 25 gaps the first 10 are written; \"missed\" is written apart from
        // them and is not cut.
        for (size_t i = 0; i < std::min(kMaxGaps, timing->gaps.size()); ++i)
            gaps.push_back(Json{{"before_frame", timing->gaps[i].beforeFrame}, {"missed", timing->gaps[i].missed}});
        object["gaps"] = gaps;
    } else {
        object["gaps"] = nullptr;
    }
    object["sync_spread_us"] = known && timing->spread
                                   ? Json{{"median", timing->spread->medianUs},
                                          {"max", timing->spread->maxUs},
                                          {"max_frame", timing->spread->maxFrame}}
                                   : Json(nullptr);
}

// Names and device_info texts need not be UTF-8 and may hold control
// characters: each is written escaped as the text report shows it, so that
// two different names stay two different strings (printable_text.h).
Json escapedNames(const std::vector<std::string>& names)
{
    Json array = Json::array();
    for (const std::string& name : names)
        array.push_back(printable(name));
    return array;
}

Json recordingObject(const RecordingFacts& facts)
{
    Json object;
    object["directory"] = printable(facts.directory);
    // A directory that is no recording gets only its name and the error; the remaining facts are
    // not looked at.
    if (!facts.isRecording()) {
        object["error"] = facts.failure;
        return object;
    }
    // Written as null on success too, so that a reader can test this one key to tell the two
    // shapes apart.
    object["error"] = nullptr;
    object["whole"] = facts.whole();
    object["checked"] = facts.checked;
    object["being_recorded"] = facts.beingRecorded;
    object["model"] = printable(facts.model);
    object["second_id"] = printable(facts.secondId);
    object["sensors"] = facts.sensors;
    object["width"] = facts.width;
    object["height"] = facts.height;
    object["colour"] = facts.colour;
    object["frame_sets"] = facts.completeFrameSets;
    object["first_frame"] = valueOrNull(facts.firstFrame);
    object["last_frame"] = valueOrNull(facts.lastFrame);
    object["incomplete"] = incompleteFrameSets(facts.incomplete);
    // Adds its keys to this object directly, so they stand between \"incomplete\" and
    // \"raw_files\".
    addTiming(facts.timing, object);
    object["raw_files"] = facts.rawFiles;
    object["raw_bytes"] = facts.rawBytes;
    object["developed"] = facts.developed;
    object["stitched"] = facts.stitched;
    object["leftovers"] = escapedNames(facts.leftovers);
    object["damaged"] = remarks(facts.damaged, "reason");
    object["notes"] = remarks(facts.notes, "note");
    return object;
}

} // namespace

std::string jsonReport(const std::vector<RecordingFacts>& recordings, bool severalDirectories)
{
    Json report;
    // The flag and not the number of recordings decides the shape: with it set, even a single
    // recording comes in an array.
    if (severalDirectories) {
        report = Json::array();
        for (const RecordingFacts& facts : recordings)
            report.push_back(recordingObject(facts));
    } else {
        // front() needs at least one recording; an empty list is allowed only with
        // severalDirectories, where it gives an empty array.
        report = recordingObject(recordings.front());
    }
    // Every name and text from outside is escaped into valid UTF-8 above;
    // the handler only keeps the report valid JSON should a text that was
    // not escaped ever reach it.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
