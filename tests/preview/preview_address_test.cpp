/*
 * Checks how the preview's address option is parsed: which forms are taken, the URL they lead to
 * and whether the address counts as loopback. A refused value gives no address and fills the error
 * text, which the tests inspect too.
 */
#include <gtest/gtest.h>

#include "preview/preview_address.h"

namespace {

TEST(PreviewAddress, DefaultIsLoopbackPort8080)
{
    std::string error;
    const std::optional<PreviewAddress> address = parsePreviewAddress(std::nullopt, error);
    ASSERT_TRUE(address);
    EXPECT_EQ(previewUrl(*address), "http://127.0.0.1:8080/");
    EXPECT_TRUE(address->loopback);
}

TEST(PreviewAddress, Forms)
{
    struct Case {
        const char* value;
        const char* url; // nullptr: refused
        bool loopback;
    };
    for (const Case& c : {
             Case{"0", "http://127.0.0.1:0/", true},
             Case{"9000", "http://127.0.0.1:9000/", true},
             Case{"127.0.0.2:81", "http://127.0.0.2:81/", true},
             Case{"0.0.0.0:8080", "http://0.0.0.0:8080/", false},
             Case{"192.168.1.5:8080", "http://192.168.1.5:8080/", false},
             Case{"[::1]:8080", "http://[::1]:8080/", true},
             Case{"[::]:8080", "http://[::]:8080/", false},
             Case{"65535", "http://127.0.0.1:65535/", true},
             Case{"65536", nullptr, false},
             Case{"", nullptr, false},
             Case{"-1", nullptr, false},
             Case{"80x", nullptr, false},
             Case{"localhost:80", "http://127.0.0.1:80/", true},
             Case{"LocalHost:0", "http://127.0.0.1:0/", true},
             Case{"localhost.:80", nullptr, false},
             Case{"localhost", nullptr, false},
             Case{"evil.example:80", nullptr, false},
             Case{"1.2.3:80", nullptr, false},
             Case{":80", "http://127.0.0.1:80/", true},
             Case{"[::1]", nullptr, false},
             Case{"::1:80", nullptr, false},
         }) {
        std::string error;
        const std::optional<PreviewAddress> address = parsePreviewAddress(std::string(c.value), error);
        if (!c.url) {
            EXPECT_FALSE(address) << c.value;
            // The error has to name the option, so that the user can tell which argument was
            // refused.
            EXPECT_NE(error.find("--preview"), std::string::npos) << c.value << ": " << error;
            continue;
        }
        ASSERT_TRUE(address) << c.value << ": " << error;
        EXPECT_EQ(previewUrl(*address), c.url) << c.value;
        EXPECT_EQ(address->loopback, c.loopback) << c.value;
    }
}

TEST(PreviewAddress, ControlBytesInTheValueAreEscaped)
{
    std::string error;
    // The value starts with a raw escape byte, which would act on a terminal if the error repeated
    // it unchanged.
    EXPECT_FALSE(parsePreviewAddress(std::string("\x1b[2J:80"), error));
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
}

} // namespace
