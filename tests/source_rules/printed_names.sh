#!/bin/bash
# Fails when a program's source prints a text from outside as it came: a
# command-line argument or a device's cid put straight into a message or a
# result line, or the library's error text asked for anywhere but in the
# reporters of common/device/sdk_error.cpp. Such texts may hold terminal
# escapes, line ends and bytes that are not UTF-8; they are printed only
# through printable() (common/base/printable_text.h), the cid through
# DeviceSession::shownCid().
#
# Usage: printed_names.sh <source root>
# Looks at the eight program folders and all of common/; comments and the
# text of string literals do not count. A line is judged on its own, so a
# message spread over several lines is not seen: the rule catches the
# common slip, the test table of hostile names the rest.
set -u
root=${1:?usage: printed_names.sh <source root>}
here=$(cd "$(dirname "$0")" && pwd)

folders="common sensor_dump frame_dump rig_capture rig_develop lens_report panorama_compose panorama_video rig_info"
# A line that prints (a message, a result line, a stream or stdio output)
# and names argv[...] or ->cid / .cid( not as the argument of printable().
printing='(?:\bprintMessage\s*\(|\bstd::c(?:err|out)\b|\bf?printf\s*\(|\bprintResultLine\s*\()'
raw='(?<!printable\()(?:\bargv\s*\[|\.cid\s*\(|->cid\b)'
printedRaw="$printing.*$raw|$raw.*$printing"
# The library's texts are asked for only by its reporters.
errorText='\bkyvraGetErrorString\s*\('

files=()
for folder in $folders; do
    [ -d "$root/$folder" ] || continue
    while IFS= read -r -d '' path; do
        files+=("${path#"$root"/}")
    done < <(find "$root/$folder" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -print0)
done
[ ${#files[@]} -eq 0 ] && exit 0

failed=0
perl "$here/find_in_code.pl" "$printedRaw" "$root" "${files[@]}"
case $? in
0) ;;
1)
    echo "A command-line argument or a cid is printed as it came (see above): print printable(...) or shownCid()." >&2
    failed=1
    ;;
*) exit 2 ;;
esac

others=()
for file in "${files[@]}"; do
    [ "$file" = common/device/sdk_error.cpp ] || [ "$file" = common/binding/kyvra.h ] || others+=("$file")
done
if [ ${#others[@]} -gt 0 ]; then
    perl "$here/find_in_code.pl" "$errorText" "$root" "${others[@]}"
    case $? in
    0) ;;
    1)
        echo "The library's error text is asked for outside common/device/sdk_error.cpp (see above): use its reporters." >&2
        failed=1
        ;;
    *) exit 2 ;;
    esac
fi
exit "$failed"
