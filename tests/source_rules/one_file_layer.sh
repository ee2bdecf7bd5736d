#!/bin/bash
# Fails when a program's source opens a file other than through the file
# layer in common/: every file the programs read or write must go through
# it, so that only regular files are read, reads are bounded, and outputs
# appear whole under their names or not at all.
#
# Usage: one_file_layer.sh <source root>
# Looks at the eight program folders and all of common/, leaving out the
# files that open files themselves; comments and the text of string
# literals do not count.
set -u
root=${1:?usage: one_file_layer.sh <source root>}
here=$(cd "$(dirname "$0")" && pwd)

folders="common sensor_dump frame_dump rig_capture rig_preview rig_develop lens_report panorama_compose panorama_video rig_info"
# The only files that may open files themselves: those of the file layer
# (common/files/, with video files in common/video/) that do, and the start
# of every program, which opens /dev/null in place of a closed standard
# stream.
layer="common/files/atomic_file.cpp common/files/atomic_file.h common/files/input_file.cpp common/files/input_file.h
       common/files/image_file_writer.cpp common/files/image_file_writer.h common/files/directory_access.cpp
       common/files/directory_access.h common/video/video_file.cpp common/video/video_file.h
       common/files/append_only_file.cpp common/files/append_only_file.h
       common/base/standard_streams.cpp common/base/standard_streams.h"
# Ways of opening a file by name: stdio, the C++ file streams, the system
# calls, OpenCV's file and video I/O, and directory streams.
forbidden='(\bfd?open\s*\(|\bfreopen\b|\bstd::(i|o)?fstream\b|\b(i|o)?fstream\s*[a-zA-Z_(]|(^|[^.>:A-Za-z0-9_]|::)open\s*\(|\bopenat2?\s*\(|\bcreat\s*\(|\bopendir\s*\(|\bimread\b|\bimwrite\b|\bVideoWriter\b|\bVideoCapture\b|\bmk[sd]?temps?\s*\(|\btmpfile\s*\()'

is_layer() {
    local file
    for file in $layer; do
        [ "$1" = "$file" ] && return 0
    done
    return 1
}

files=()
for folder in $folders; do
    [ -d "$root/$folder" ] || continue
    while IFS= read -r -d '' path; do
        relative=${path#"$root"/}
        is_layer "$relative" || files+=("$relative")
    done < <(find "$root/$folder" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print0)
done
[ ${#files[@]} -eq 0 ] && exit 0
perl "$here/find_in_code.pl" "$forbidden" "$root" "${files[@]}"
status=$?
if [ "$status" -eq 1 ]; then
    echo "Files are opened outside the file layer in common/ (see above): use its readers and writers." >&2
    exit 1
fi
exit "$status"
