// What rig_capture --help says.
#include "base/program_help.h"

const ProgramHelp kProgramHelp = {
    "rig_capture",
    "[--preview[=[ADDRESS:]PORT]] [DEVICE_INDEX]",
    "Records a rig into the working directory until it is stopped with Ctrl-C\n"
    "(SIGINT), SIGTERM or SIGHUP, which end the capture after a complete frame\n"
    "set; what is queued is written before the closing line.\n"
    "Reports every frame set the capture missed and closes with\n"
    "\"Captured N frame sets, M missed\". Run it in an empty directory.\n"
    "With --preview it shows the rig live in a web browser while it records:\n"
    "the stitched panorama of the newest frame set, each sensor's image and\n"
    "the capture's figures. The recording comes first: the reader never\n"
    "waits for the preview, which pauses while the writing queue is more\n"
    "than half full and develops nothing while no one watches; its work runs\n"
    "at a lower priority, but near the rig's highest rate it may still cost\n"
    "the capture a frame set now and then (preview.md says how much).\n",
    "  --preview[=[ADDRESS:]PORT]\n"
    "                    serve the live view at http://ADDRESS:PORT/\n"
    "                    (127.0.0.1:8080 when not given; PORT 0 takes a free\n"
    "                    port; ADDRESS numeric or localhost, an IPv6 one in\n"
    "                    brackets). The first line says where. An ADDRESS\n"
    "                    other than this machine's own lets anyone who can\n"
    "                    reach it watch. Only requests naming this address,\n"
    "                    127.0.0.1, localhost or [::1] with the port in Host\n"
    "                    are answered (others 421), so no other site's page\n"
    "                    can read it. Paths: / the page, /stream the\n"
    "                    panorama as MJPEG, /snapshot one JPEG, /sensor/K.jpg\n"
    "                    sensor K, /state the figures as JSON. At most 32\n"
    "                    streams; other requests have 64 places of their own\n"
    "                    and 5 s for their headers\n"
    "  DEVICE_INDEX      position of the rig in libmorvex's list, read as atoi\n"
    "                    reads it (0 when absent or not a number); a negative\n"
    "                    one (-1) is an index too, refused as out of range\n",
    "All in the working directory, each written whole under a temporary name\n"
    "first:\n"
    "  device_info       the rig's description and calibration\n"
    "  Frame-N-RAW_IMAGEk.bmp\n"
    "                    the raw image of sensor k of frame set N (N from\n"
    "                    000001)\n"
    "  timestamps.csv    the index and time stamp of every raw image\n",
    // The program's exit statuses: keep in step with its code.
    "  0  stopped by SIGINT, SIGTERM or SIGHUP; every frame set counted is\n"
    "     written and complete\n"
    "  1  a usage error (an option it does not have, such as -q or --bogus, a\n"
    "     wrong value of --preview, a second DEVICE_INDEX: one line names it,\n"
    "     before the directory or a rig is touched), another capture runs in\n"
    "     this directory, the directory already holds a recording, the\n"
    "     directory cannot be locked, DEVICE_INDEX is negative or no rig has\n"
    "     it, device_info cannot be written, RIG_CAPTURE_QUEUE_MB is not a\n"
    "     whole number from 1 to 1073741824, or the preview's address cannot\n"
    "     be bound (a port in use): then nothing is recorded\n"
    "  3  a raw frame file or timestamps.csv cannot be written (also when a\n"
    "     libmorvex read fails after that write)\n"
    "  5  out of memory, or a thread could not be started: \"Out of memory\n"
    "     while ...\" or \"Cannot start a thread while ...\"\n"
    "A failed libmorvex call prints \"Kyvra API Error: \", its text and status,\n"
    "and aborts the program. A standard error that is closed or whose reader\n"
    "has gone (a pipe into tee ended by Ctrl-C) changes none of this.\n",
    kCaptureEnvironment,
    "  $ mkdir rec && cd rec && timeout -s INT 60 rig_capture\n"
    "  $ rig_capture --preview        # then open http://127.0.0.1:8080/\n",
};
