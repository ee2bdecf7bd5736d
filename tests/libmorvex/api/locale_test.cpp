// The library runs inside programs that may have set a locale whose decimal
// point is a comma; its numbers must not change meaning there.
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

#include <locale.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "runtime/status.h"
#include "sim_session.h"

using namespace simtest;

namespace {

// glibc keeps the search path it read from LOCPATH for good; that block is
// the C library's, not a leak of the code under test.
class LocalePathAllocations {
public:
    LocalePathAllocations()
    {
#ifdef __SANITIZE_ADDRESS__
        __lsan_disable();
#endif
    }
    ~LocalePathAllocations()
    {
#ifdef __SANITIZE_ADDRESS__
        __lsan_enable();
#endif
    }
    LocalePathAllocations(const LocalePathAllocations&) = delete;
    LocalePathAllocations& operator=(const LocalePathAllocations&) = delete;
};

// A numeric locale with a comma as decimal point: a German one if the
// system has it, else one of LC_NUMERIC alone compiled with localedef into
// `dir` (LOCPATH then points there). Null when neither can be had.
locale_t commaDecimalLocale(const TempDir& dir, std::string& why)
{
    if (locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr)))
        return german;
    std::ofstream((dir / "comma.def").string()) << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
                                             "END LC_NUMERIC\n";
    const std::string command = "localedef -c -i '" + (dir / "comma.def").string() + "' -f UTF-8 '" +
                                (dir / "comma.UTF-8").string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    locale_t comma = nullptr;
    {
        LocalePathAllocations ignored;
        comma = newlocale(LC_NUMERIC_MASK, "comma.UTF-8", static_cast<locale_t>(nullptr));
    }
    ::unsetenv("LOCPATH");
    if (comma == nullptr)
        why = "no de_DE.UTF-8 locale, and localedef could not make one (status " + std::to_string(status) + ")";
    return comma;
}

// Switches this thread to `locale` for the test's lifetime.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t locale) : locale_(locale), previous_(uselocale(locale)) {}
    ~ThreadLocale()
    {
        uselocale(previous_);
        freelocale(locale_);
    }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t locale_;
    locale_t previous_;
};

TEST(LocaleTest, FrameRateIsReadWithADecimalPointUnderACommaLocale)
{
    TempDir dir;
    std::string why;
    locale_t comma = commaDecimalLocale(dir, why);
    if (comma == nullptr)
        GTEST_SKIP() << why;
    ThreadLocale inUse(comma);
    ASSERT_EQ(std::strtod("12,5", nullptr), 12.5) << "the locale in use must read a comma as decimal point";

    SimEnvironment env(Variables{{"MORVEX_SIM_FPS", "12.5"}});
    ASSERT_EQ(kyvraInitialize(), KYVRA_SUCCESS) << errorText(morvex::kBadConfiguration);
    kyvraShutdown();
    SimEnvironment commaRate(Variables{{"MORVEX_SIM_FPS", "12,5"}});
    EXPECT_EQ(kyvraInitialize(), morvex::kBadConfiguration) << "the rate is not read with the host's locale";
}

} // namespace
