/*
 * Gives a test its own directory under the system's temporary one, deletes it with its contents
 * afterwards, and moves the process into a directory for the length of a scope. The working
 * directory belongs to the whole process, so nested scopes must end in reverse order.
 */
#include "test_directory.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

TestDirectory::TestDirectory()
{
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string and
    // afterwards holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "rig-tools-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
}

TestDirectory::~TestDirectory()
{
    std::error_code ignored;
    // Directories a test made read-only must become writable to be removed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
        if (entry.is_directory(ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& directory) : previous_(std::filesystem::current_path())
{
    // If this throws, the destructor does not run, and nothing needs putting back.
    std::filesystem::current_path(directory);
}

WorkingDirectory::~WorkingDirectory()
{
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened gives an empty string, as an empty file does.
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::filesystem::path& file, const std::string& content)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}
