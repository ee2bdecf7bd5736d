#!/bin/bash
# The rule of printed_names.sh must really catch a program that prints a
# command-line argument, a cid or the library's error text as it came: each
# case plants one line in a program's source of a scratch tree and runs the
# rule on it, which must fail for a raw text and pass for an escaped one or
# for the same words in comments and literals.
set -u
here=$(cd "$(dirname "$0")" && pwd)

# expected status | file | planted line
exec bash "$here/planted_cases.sh" "$here/printed_names.sh" "every planted raw print was caught" <<'CASES'
1|panorama_compose/planted.cpp|std::cerr << "Failed to read image " << argv[1] << std::endl;
1|panorama_video/planted.cpp|printMessage("Cannot write " + std::string(argv [1]));
1|rig_info/planted.cpp|std::fprintf(stderr, "%s: no recording\n", argv[i]);
1|lens_report/planted.cpp|printResultLine("camera: %s", session.cid(deviceIndex));
1|common/device/planted.cpp|std::printf("device[%i]: cid = %s\n", i, list->cid[i]);
1|rig_capture/planted.cpp|printMessage("device: " + std::string(session.cid(i)));
1|rig_develop/planted.cpp|kyvraGetErrorString(status, buffer, sizeof buffer);
1|panorama_compose/planted.h|int n = kyvraGetErrorString (code, text, 256);
0|panorama_compose/planted.cpp|std::cerr << "Failed to read image " << printable(argv[1]) << std::endl;
0|lens_report/planted.cpp|printResultLine("camera: %s", session.shownCid(deviceIndex).c_str());
0|rig_capture/planted.cpp|const int index = std::atoi(argv[1]); // printMessage(argv[1]) only in a comment
0|rig_info/planted.cpp|printMessage("argv[1] and kyvraGetErrorString( in a message");
0|common/device/sdk_error.cpp|kyvraGetErrorString(status, buffer, size);
CASES
