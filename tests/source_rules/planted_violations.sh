#!/bin/bash
# The file layer rule must really catch a program that opens a file its own
# way: each case plants one line in a program's source of a scratch tree and
# runs one_file_layer.sh on it, which must fail for a way of opening a file
# and pass for the same words in comments, literals, member calls or the
# layer's own files.
set -u
here=$(cd "$(dirname "$0")" && pwd)

# expected status | file | planted line
exec bash "$here/planted_cases.sh" "$here/one_file_layer.sh" "every planted way of opening a file was caught" <<'CASES'
1|rig_develop/planted.cpp|FILE* f = fopen("x", "r");
1|rig_develop/planted.cpp|FILE* f = std::fopen(name.c_str(), "w");
1|rig_develop/planted.cpp|FILE* f = freopen("x", "w", stdout);
1|common/recording/planted.cpp|std::ifstream in("device_info");
1|common/files/planted.cpp|int fd = ::open(name.c_str(), O_RDONLY);
1|common/base/planted.h|FILE* f = fopen("x", "w");
1|rig_capture/planted.cpp|std::ofstream out(name, std::ios::trunc);
1|lens_report/planted.cpp|std::fstream both;
1|sensor_dump/planted.cpp|using std::ifstream; ifstream in(path);
1|rig_capture/planted.cpp|int fd = ::open("timestamps.csv", O_WRONLY | O_CREAT);
1|frame_dump/planted.h|int fd = open(name, O_RDONLY);
1|rig_capture/planted.cpp|int fd = openat(AT_FDCWD, "x", O_RDONLY);
1|panorama_compose/planted.cpp|cv::Mat m = cv::imread(argv[1]);
1|panorama_compose/planted.cpp|cv::imwrite(argv[6], m);
1|rig_develop/planted.cpp|cv::Mat m = imread(name, 0);
1|panorama_video/planted.cpp|cv::VideoWriter writer(name, fourcc, 10, size);
1|panorama_video/planted.cpp|cv::VideoCapture check(name);
1|rig_capture/planted.cpp|DIR* d = opendir(".");
1|panorama_video/planted.cpp|char* d = mkdtemp(pattern);
1|rig_info/planted.cpp|std::ifstream in(path);
0|rig_develop/planted.cpp|int x = 0; // fopen("x", "r"), std::ifstream and cv::imwrite only in a comment
0|rig_develop/planted.cpp|const char* text = "std::ofstream, ::open( and cv::VideoCapture in a message";
0|rig_develop/planted.cpp|/* open("x") in a block comment */ bool ok = timestamps.open() && video.open(fps, size);
0|common/files/atomic_file.cpp|int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
0|common/video/video_file.cpp|cv::VideoWriter writer_;
CASES
