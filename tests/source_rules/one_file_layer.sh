#!/bin/bash
# Fails when a program's source opens a file other than through the file
# layer in common/: every file the programs read or write must go through
# it, so that only regular files are read, reads are bounded, and outputs
# appear whole under their names or not at all.
#
# Usage: one_file_layer.sh <source root>
# Looks at the eight program folders and common/, leaving out the layer's
# own files; comments and the text of string literals do not count.
set -u
root=${1:?usage: one_file_layer.sh <source root>}
here=$(cd "$(dirname "$0")" && pwd)

folders="common sensor_dump frame_dump rig_capture rig_develop lens_report panorama_compose panorama_video rig_info"
# The file layer: the only files that may open files themselves.
layer="common/atomic_file.cpp common/atomic_file.h common/input_file.cpp common/input_file.h
       common/image_file_writer.cpp common/image_file_writer.h common/timestamps_writer.cpp
       common/timestamps_writer.h common/directory_access.cpp common/directory_access.h
       common/video_file.cpp common/video_file.h"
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
