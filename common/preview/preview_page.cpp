#include "preview/preview_page.h"

namespace {

// The panorama is the stream; the figures come from /state and each
// sensor's image from /sensor/K.jpg, about once a second. A missed frame
// set or a queue more than half full shows as a coloured line.
const char kPageHead[] = R"page(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>rig_capture preview</title>
<style nonce="@NONCE@">
body{margin:0;font:14px system-ui,sans-serif;background:#15171a;color:#dde}
header{padding:6px 10px;background:#23262b}
.line{display:none;padding:6px 10px;font-weight:bold}
#warn{background:#b00020;color:#fff}#warn.queue{background:#c66a00}
#paused{background:#2d4b6e}#blender{background:#5a3f7a}
#pano{display:block;max-width:100%;background:#000;min-height:80px;margin:0 auto}
main{display:flex;flex-wrap:wrap;align-items:flex-start}
table{border-collapse:collapse;margin:8px 10px}td{padding:2px 14px 2px 0}td:first-child{color:#99a}
#sensors{display:flex;flex-wrap:wrap;gap:6px;padding:8px}
figure{margin:0}figure img{height:120px;background:#000;display:block}figcaption{font-size:12px;color:#99a}
</style></head><body>
<header>rig_capture preview: <span id="status">connecting</span></header>
<div id="warn" class="line"></div>
<div id="paused" class="line">Preview paused: the writing queue is more than half full. The recording goes on.</div>
<div id="blender" class="line"></div>
<img id="pano" src="/stream" alt="live panorama">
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
let sensors = 0, tick = 0;
function addSensors(count) {
  for (let k = sensors; k < count; ++k) {
    const figure = document.createElement("figure");
    const image = document.createElement("img");
    image.id = "sensor" + k;
    image.alt = "sensor " + k;
    image.dataset.busy = "0";
    image.onload = image.onerror = () => { image.dataset.busy = "0"; };
    const caption = document.createElement("figcaption");
    caption.textContent = "sensor " + k;
    figure.append(image, caption);
    $("sensors").append(figure);
  }
  sensors = Math.max(sensors, count);
}
function refreshSensors() {
  for (let k = 0; k < sensors; ++k) {
    const image = $("sensor" + k);
    if (image.dataset.busy === "1") continue;
    image.dataset.busy = "1";
    image.src = "/sensor/" + k + ".jpg?n=" + tick;
  }
}
function showLine(id, text) {
  $(id).textContent = text;
  $(id).style.display = text ? "block" : "none";
}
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
  $("shown").textContent = s.preview_frame === null ? "none yet" : "frame " + s.preview_frame + ", " + fixed(s.preview_age_s, 1) + " s old";
  $("preview_rate").textContent = fixed(s.preview_fps, 1) + " pictures/s";
  $("viewers").textContent = s.viewers;
  const warn = $("warn");
  warn.className = "line" + (s.missed > 0 ? "" : " queue");
  showLine("warn", s.missed > 0 ? "Frame sets missed: " + s.missed + " (the recording has gaps)"
                 : fill > 0.5 ? "The writing queue is more than half full" : "");
  $("paused").style.display = s.paused ? "block" : "none";
  showLine("blender", s.blender === null ? "" : "The library refused the blender: " + s.blender + ". The sensors are still shown.");
  if (s.sensors !== null && s.sensors > sensors) addSensors(s.sensors);
}
async function poll() {
  ++tick;
  try {
    const answer = await fetch("/state", {cache: "no-store"});
    show(await answer.json());
    $("status").textContent = "recording";
  } catch (e) {
    $("status").textContent = "no answer from the capture";
  }
  refreshSensors();
}
poll();
setInterval(poll, 1000);
</script></body></html>
)page";

std::string withNonce(std::string text, const std::string& nonce)
{
    const std::string mark = "@NONCE@";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + nonce.size()))
        text.replace(at, mark.size(), nonce);
    return text;
}

} // namespace

std::string previewPage(const std::string& nonce)
{
    return withNonce(kPageHead, nonce);
}

std::string previewPagePolicy(const std::string& nonce)
{
    return "default-src 'none'; img-src 'self'; connect-src 'self'; script-src 'nonce-" + nonce +
           "'; style-src 'nonce-" + nonce + "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}
