/*
 * Holds the whole preview page as one text and fills in the nonce that lets its own style and
 * script run. In the browser the script works in three loops that share the `shown`, `stream` and
 * `wantPictures` variables: poll() fetches the figures each second and then asks for the sensor
 * images, openStream() reads the panorama's parts until the stream ends, and watchPicture() checks
 * four times a second how old the picture is and whether the stream has gone silent. The page and
 * its policy must be made with the same nonce, or the browser blocks both style and script.
 */
#include "preview/preview_page.h"

namespace {

// The panorama comes from /stream, read by the script itself so that it
// knows when each picture came and when the stream ended (it opens it
// again, waiting longer each time); the figures come from /state and each
// sensor's image from /sensor/K.jpg, about once a second, each request
// with a time-out. A line is in the page only while what it says is true,
// so a browser without style or script shows no false warning.
const char kPageHead[] = R"page(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>rig_capture preview</title>
<style nonce="@NONCE@">
body{margin:0;font:14px system-ui,sans-serif;background:#15171a;color:#dde}
header{padding:6px 10px;background:#23262b;display:flex;gap:12px;align-items:center}
header button{margin-left:auto;font:inherit}
.line{padding:6px 10px;font-weight:bold}.line:empty{display:none}
#warn{background:#b00020;color:#fff}#warn.queue{background:#c66a00}
#stale{background:#b00020;color:#fff;font-size:18px}
#paused{background:#2d4b6e}#blender{background:#5a3f7a}
#pano{display:block;max-width:100%;background:#000;min-height:80px;margin:0 auto}
#pano.stale{opacity:.45;outline:6px solid #b00020;outline-offset:-6px}
#pano:not([src]){display:none}
main{display:flex;flex-wrap:wrap;align-items:flex-start}
table{border-collapse:collapse;margin:8px 10px}td{padding:2px 14px 2px 0}td:first-child{color:#99a}
#sensors{display:flex;flex-wrap:wrap;gap:6px;padding:8px}
figure{margin:0}figure img{height:120px;background:#000;display:block}figcaption{font-size:12px;color:#99a}
</style></head><body>
<header><span>rig_capture preview: <span id="status"></span></span>
<button id="pictures" type="button" hidden>Figures only</button></header>
<noscript><p>This page needs JavaScript for its pictures and figures.
<a href="/snapshot">/snapshot</a> is the newest panorama, <a href="/state">/state</a> the figures.</p></noscript>
<div id="warn" class="line"></div>
<div id="stale" class="line"></div>
<div id="paused" class="line"></div>
<div id="blender" class="line"></div>
<img id="pano" alt="live panorama">
<main><table>
<tr><td>Frame sets captured</td><td id="frame_sets"></td></tr>
<tr><td>Missed</td><td id="missed"></td></tr>
<tr><td>Rate</td><td id="rate"></td></tr>
<tr><td>Writing queue</td><td id="queue"></td></tr>
<tr><td>Disk free</td><td id="disk"></td></tr>
<tr><td>Frame shown</td><td id="shown"></td></tr>
<tr><td>Preview rate</td><td id="preview_rate"></td></tr>
<tr><td>Viewers</td><td id="viewers"></td></tr>
</table><div id="sensors"></div></main>
<script nonce="@NONCE@">
"use strict";
const $ = id => document.getElementById(id);
// A request without an answer in this long is given up and said so: a
// browser opens only a few connections to one server, and other tabs of
// this page may hold them all with their streams.
const REQUEST_TIMEOUT_MS = 3000;
// A picture older than this is marked stale.
const STALE_S = 2;
// The server sends a part at least about once a second: none for this long
// is a stalled stream, opened again.
const STREAM_SILENT_MS = 5000;
function bytes(n) {
  if (n === null) return "unknown";
  const units = ["B", "kB", "MB", "GB", "TB"];
  let i = 0;
  while (n >= 1000 && i < units.length - 1) { n /= 1000; ++i; }
  return n.toFixed(i ? 1 : 0) + " " + units[i];
}
function fixed(x, digits) { return x === null ? "unknown" : x.toFixed(digits); }
function duration(s) {
  if (s === null) return "unknown";
  s = Math.floor(s);
  const h = Math.floor(s / 3600), m = Math.floor(s % 3600 / 60);
  return (h ? h + " h " : "") + (h || m ? m + " min " : "") + (s % 60) + " s";
}
function showLine(id, text) { $(id).textContent = text; }
let wantPictures = true;
let sensors = 0, tick = 0, sensorsShown = false;
function addSensors(count) {
  for (let k = sensors; k < count; ++k) {
    const figure = document.createElement("figure");
    const image = document.createElement("img");
    image.id = "sensor" + k;
    image.alt = "sensor " + k;
    image.dataset.since = "0";
    image.onload = () => { image.dataset.since = "0"; sensorsShown = true; };
    image.onerror = () => { image.dataset.since = "0"; };
    const caption = document.createElement("figcaption");
    caption.textContent = "sensor " + k;
    figure.append(image, caption);
    $("sensors").append(figure);
  }
  sensors = Math.max(sensors, count);
}
function refreshSensors() {
  if (!wantPictures) return;
  const now = performance.now();
  for (let k = 0; k < sensors; ++k) {
    const image = $("sensor" + k);
    const since = Number(image.dataset.since);
    if (since && now - since < REQUEST_TIMEOUT_MS) continue;
    image.dataset.since = String(now);
    image.src = "/sensor/" + k + ".jpg?n=" + tick;
  }
}

// The picture shown: its frame set, its age when the server chose it, and
// when the page received it. Its age is counted on from there.
let shown = null;
let stream = null; // {abort, lastPart} while a stream is open
let streamProblem = "";
let backoffMs = 500;
let reopenTimer = null;
let shownUrl = null;
function pictureAge() {
  return shown === null ? null : shown.age + (performance.now() - shown.receivedAt) / 1000;
}
function showPicture(jpeg, frame, age) {
  const url = URL.createObjectURL(new Blob([jpeg], {type: "image/jpeg"}));
  const pano = $("pano");
  const before = shownUrl;
  pano.onload = () => { if (before) URL.revokeObjectURL(before); };
  pano.src = url;
  shownUrl = url;
  shown = {frame: frame, age: age, receivedAt: performance.now()};
  window.previewShown = {frame: frame, age: age, parts: (window.previewShown ? window.previewShown.parts : 0) + 1};
  backoffMs = 500;
  streamProblem = "";
}
const decoder = new TextDecoder("latin1");
function headEnd(buffer) {
  for (let i = 0; i + 3 < buffer.length && i < 4096; ++i)
    if (buffer[i] === 13 && buffer[i + 1] === 10 && buffer[i + 2] === 13 && buffer[i + 3] === 10) return i;
  return -1;
}
// Takes every whole part off the front of `buffer`; gives what is left.
function takeParts(buffer) {
  for (;;) {
    const end = headEnd(buffer);
    if (end < 0) return buffer;
    const head = decoder.decode(buffer.subarray(0, end));
    const field = name => { const m = head.match(new RegExp("^" + name + ":\\s*(\\S+)", "im")); return m ? m[1] : null; };
    const length = Number(field("Content-Length"));
    if (!(length >= 0)) throw new Error("a part without its length");
    if (buffer.length < end + 4 + length) return buffer;
    showPicture(buffer.slice(end + 4, end + 4 + length), Number(field("X-Frame-Set")), Number(field("X-Picture-Age")) || 0);
    if (stream) stream.lastPart = performance.now();
    watchPicture();
    buffer = buffer.slice(end + 4 + length);
  }
}
async function openStream() {
  reopenTimer = null;
  if (!wantPictures || stream) return;
  const controller = new AbortController();
  const mine = {abort: () => controller.abort(), lastPart: performance.now(), stalled: false};
  stream = mine;
  try {
    const answer = await fetch("/stream", {cache: "no-store", signal: controller.signal});
    if (!answer.ok || !answer.body) throw new Error("the server answered " + answer.status);
    const reader = answer.body.getReader();
    let buffer = new Uint8Array(0);
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      const joined = new Uint8Array(buffer.length + value.length);
      joined.set(buffer);
      joined.set(value, buffer.length);
      buffer = takeParts(joined);
    }
    streamProblem = "the picture stream ended";
  } catch (e) {
    streamProblem = mine.stalled ? "the picture stream stalled" : "the picture stream failed (" + e.message + ")";
  }
  if (stream === mine) stream = null;
  if (wantPictures && !reopenTimer) {
    streamProblem += "; opening it again in " + (backoffMs / 1000).toFixed(1) + " s";
    reopenTimer = setTimeout(openStream, backoffMs);
    backoffMs = Math.min(backoffMs * 2, 10000);
  }
}
function closeStream() {
  if (stream) { stream.abort(); stream = null; }
  if (reopenTimer) { clearTimeout(reopenTimer); reopenTimer = null; }
}
function watchPicture() {
  if (stream && performance.now() - stream.lastPart > STREAM_SILENT_MS) {
    stream.stalled = true;
    stream.abort();
  }
  const age = pictureAge();
  const pano = $("pano");
  if (!wantPictures) {
    showLine("stale", "");
    $("shown").textContent = "none: figures only";
    return;
  }
  $("shown").textContent = shown === null ? "none yet" : "frame " + shown.frame + ", " + age.toFixed(1) + " s old";
  const stale = age !== null && age > STALE_S;
  pano.classList.toggle("stale", stale);
  if (stale)
    showLine("stale", "This picture is " + age.toFixed(0) + " s old" + (streamProblem ? ": " + streamProblem : ""));
  else if (shown === null && streamProblem)
    showLine("stale", "No picture: " + streamProblem);
  else
    showLine("stale", "");
}
$("pictures").hidden = false;
$("pictures").onclick = () => {
  wantPictures = !wantPictures;
  $("pictures").textContent = wantPictures ? "Figures only" : "Show pictures";
  if (wantPictures) {
    backoffMs = 500;
    openStream();
  } else {
    closeStream();
    $("pano").removeAttribute("src");
    if (shownUrl) { URL.revokeObjectURL(shownUrl); shownUrl = null; }
    shown = null;
    for (let k = 0; k < sensors; ++k) $("sensor" + k).removeAttribute("src");
  }
  watchPicture();
};

function show(s) {
  window.previewState = s;
  $("frame_sets").textContent = s.frame_sets;
  let missed = String(s.missed);
  if (s.last_gap) missed += ", latest gap: " + s.last_gap.count + " before frame " + s.last_gap.before_frame;
  $("missed").textContent = missed;
  $("rate").textContent = fixed(s.rate_fps, 1) + " frame sets/s";
  const fill = s.queue_bound_bytes ? s.queue_bytes / s.queue_bound_bytes : 0;
  $("queue").textContent = bytes(s.queue_bytes) + " of " + bytes(s.queue_bound_bytes) + " (" + Math.round(fill * 100) + " %)";
  $("disk").textContent = bytes(s.disk_free_bytes) + ", " + duration(s.seconds_left) + " left at this rate";
  $("preview_rate").textContent = fixed(s.preview_fps, 1) + " pictures/s";
  $("viewers").textContent = s.viewers;
  $("warn").className = "line" + (s.missed > 0 ? "" : " queue");
  showLine("warn", s.missed > 0 ? "Frame sets missed: " + s.missed + " (the recording has gaps)"
                 : fill > 0.5 ? "The writing queue is more than half full" : "");
  showLine("paused", s.paused ? "Preview paused: the writing queue is more than half full. The recording goes on." : "");
  // Said only once a sensor's image has come: a rig the preview cannot
  // develop at all shows none.
  showLine("blender", s.blender === null ? "" : "No panorama: " + s.blender + (sensorsShown ? ". Each sensor's image is still shown." : ""));
  if (s.sensors !== null && s.sensors > sensors) addSensors(s.sensors);
}
let polling = false, answeredAt = null;
async function poll() {
  ++tick;
  if (polling) return;
  polling = true;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
  try {
    const answer = await fetch("/state", {cache: "no-store", signal: controller.signal});
    if (!answer.ok) throw new Error("the server answered " + answer.status);
    show(await answer.json());
    answeredAt = performance.now();
    $("status").textContent = "recording";
  } catch (e) {
    const since = answeredAt === null ? "" : ", the figures are " + ((performance.now() - answeredAt) / 1000).toFixed(0) + " s old";
    $("status").textContent = (controller.signal.aborted
        ? "no answer from the capture in " + REQUEST_TIMEOUT_MS / 1000 + " s (other tabs of this preview may hold the browser's connections: press Figures only there)"
        : "no answer from the capture") + since;
  } finally {
    clearTimeout(timer);
    polling = false;
  }
  refreshSensors();
}
$("status").textContent = "connecting";
poll();
openStream();
setInterval(poll, 1000);
setInterval(watchPicture, 250);
</script></body></html>
)page";

// Puts the nonce in place of each mark. The text is taken by value, so the constant page is copied
// for each call and stays ready for the next nonce. The nonce goes in as it stands, without
// escaping: it lands inside a quoted HTML attribute, and previewPagePolicy puts the same
// characters inside a quoted source of the policy. It must therefore hold no quotes, spaces or
// semicolons; the base64 characters that the policy's syntax allows for a nonce are fine in both
// places.
std::string withNonce(std::string text, const std::string& nonce)
{
    // Must match the mark in the page letter for letter. It stands there twice, in the style tag
    // and in the script tag. A mark that was missed would stay in the page as that tag's nonce,
    // would not match the policy, and the browser would ignore the tag.
    const std::string mark = "@NONCE@";
    // The search goes on behind the text just put in, so a nonce that held the mark itself could
    // not keep the loop running for ever. With a nonce of 24 characters, a mark found at 100 is
    // replaced and the next search starts at 124; the page grows by 16 each time, since the mark
    // is 8 long. The new start is never past the end of the text, as the nonce has just been
    // written up to there.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + nonce.size()))
        text.replace(at, mark.size(), nonce);
    // A parameter returned by name is moved out, so the page is not copied a second time.
    return text;
}

} // namespace

// Gives a complete HTML document, built anew on each call. Its script relies on what the server
// sends: each part of /stream needs a Content-Length, because takeParts() cuts the pictures out by
// it and gives the stream up without one, and X-Frame-Set and X-Picture-Age feed the "Frame shown"
// line. The names read in show(), such as queue_bytes or last_gap.before_frame, must be those of
// the /state answer. A name changed on one side only shows up in the browser, not when this is
// compiled.
std::string previewPage(const std::string& nonce)
{
    // The array turns into a std::string here, up to its closing zero byte. The text is a raw
    // string that ends at its `)page"` mark, so quotes and backslashes in the script need no
    // escaping, as in the `\\s` of takeParts(), but that closing mark must not occur inside it.
    return withNonce(kPageHead, nonce);
}

// Gives the value of a Content-Security-Policy that forbids everything the page does not use.
// 'self' under img-src covers the sensor images, and under connect-src the script's requests for
// /state and /stream. Only the style and script tags that carry the nonce take effect, so an
// onclick or style attribute added to the HTML would be ignored; handlers must be set from the
// script, as the page does now. A font, a frame or a file from another host would be blocked until
// it is named here. The last directive keeps other pages from showing this one in a frame.
std::string previewPagePolicy(const std::string& nonce)
{
    // Pictures of the stream are shown from blob: URLs the script makes.
    return "default-src 'none'; img-src 'self' blob:; connect-src 'self'; script-src 'nonce-" + nonce +
           "'; style-src 'nonce-" + nonce + "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}
