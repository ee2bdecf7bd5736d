#include "base/library_identity.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

// The name the programs are linked against (their DT_NEEDED entry), under
// which the loader also keeps a library found through LD_LIBRARY_PATH.
constexpr char kLibraryName[] = "libmorvex.so";

struct HandleCloser {
    void operator()(void* handle) const { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, HandleCloser>;

// The DT_SONAME of a loaded object, read from its dynamic section in memory.
// The loader relocates the section's addresses in place on most systems and
// leaves them as offsets on others: an address below the load base is an
// offset.
std::string sonameOf(const link_map& map)
{
    const ElfW(Addr) base = map.l_addr;
    ElfW(Addr) strings = 0;
    ElfW(Addr) sonameOffset = 0;
    bool hasSoname = false;
    for (const ElfW(Dyn)* entry = map.l_ld; entry != nullptr && entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == DT_STRTAB)
            strings = entry->d_un.d_ptr;
        else if (entry->d_tag == DT_SONAME) {
            sonameOffset = entry->d_un.d_val;
            hasSoname = true;
        }
    }
    if (!hasSoname || strings == 0)
        return {};
    if (strings < base)
        strings += base;
    return reinterpret_cast<const char*>(strings + sonameOffset);
}

} // namespace

std::string loadedLibmorvex()
{
    // RTLD_NOLOAD: only a library already in the process is found; nothing
    // is loaded and none of its code runs.
    const LibraryHandle handle(dlopen(kLibraryName, RTLD_LAZY | RTLD_NOLOAD));
    if (!handle)
        return "not loaded";
    link_map* map = nullptr;
    if (dlinfo(handle.get(), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return "loaded, its file unknown";

    std::string text = map->l_name;
    std::string details;
    char resolved[PATH_MAX];
    if (realpath(map->l_name, resolved) != nullptr && text != resolved)
        details = resolved;
    const std::string soname = sonameOf(*map);
    if (!soname.empty())
        details += (details.empty() ? "" : ", ") + std::string("soname ") + soname;
    if (!details.empty())
        text += " (" + details + ")";
    return text;
}
