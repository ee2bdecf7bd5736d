/*
 * Calls the checks of a request's head directly, without a socket: hostIsServed matches a Host
 * value against the served port and addresses, and checkRequestHead judges the bytes received so
 * far as incomplete, complete or refused. A refusal then goes through refusalAnswer, which makes
 * the text for the client. Both checks take what is served from a PreviewHosts.
 */
#include <gtest/gtest.h>

#include "preview/preview_request_head.h"

namespace {

using Outcome = RequestHeadCheck::Outcome;

TEST(PreviewRequestHead, AHostNamesThisMachineOnlyWithThePortServed)
{
    // A server at every address, reached at 192.168.1.5: that address is
    // the connection's own.
    PreviewHosts hosts;
    hosts.port = 8080;
    hosts.addresses = {"192.168.1.5"};
    struct Case {
        const char* host;
        bool served;
    };
    // The loopback names pass although hosts.addresses lacks them. Blanks around the value are
    // ignored, and brackets belong to IPv6 addresses alone.
    for (const Case& c : {Case{"192.168.1.5:8080", true}, Case{"127.0.0.1:8080", true}, Case{"localhost:8080", true},
                          Case{"[::1]:8080", true}, Case{" localhost:8080 ", true}, Case{"192.168.1.6:8080", false},
                          Case{"192.168.1.5:8081", false}, Case{"192.168.1.5", false}, Case{"rig-pc:8080", false},
                          Case{"127.0.0.2:8080", false}, Case{"localhost:", false}, Case{"localhost:08080x", false},
                          Case{"[::1]8080", false}, Case{"[192.168.1.5]:8080", false}, Case{"127.1:8080", false},
                          Case{"", false}, Case{":8080", false}}) {
        EXPECT_EQ(hostIsServed(c.host, hosts), c.served) << c.host;
    }
    // At port 80 a Host may leave the port out.
    hosts.port = 80;
    EXPECT_TRUE(hostIsServed("localhost", hosts));
    EXPECT_TRUE(hostIsServed("192.168.1.5", hosts));
    EXPECT_FALSE(hostIsServed("evil.example", hosts));
}

TEST(PreviewRequestHead, AHeadStillComingIsNeitherTakenNorRefused)
{
    PreviewHosts hosts;
    hosts.port = 8080;
    for (const char* part : {"", "G", "GET / HTTP/1.1", "GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\nHost: local",
                             "\r\n", "GET / HTTP/1.1\r\nHost: localhost:8080\r\n"}) {
        EXPECT_EQ(checkRequestHead(part, 16384, hosts).outcome, Outcome::Incomplete) << part;
    }
    // An empty line before the request line is skipped, and a bare line feed ends a line as well.
    const RequestHeadCheck whole = checkRequestHead("\r\nGET / HTTP/1.1\nHost: localhost:8080\n\n", 16384, hosts);
    EXPECT_EQ(whole.outcome, Outcome::Complete);
    // A refusal of a HEAD request has no body.
    const RequestHeadCheck head = checkRequestHead("HEAD / HTTP/2.0\r\n", 16384, hosts);
    // The version is judged once the request line has ended, without waiting for the blank line.
    ASSERT_EQ(head.outcome, Outcome::Refused);
    EXPECT_EQ(head.status, 505u);
    const std::string answer = refusalAnswer(head);
    EXPECT_EQ(answer.rfind("HTTP/1.1 505 HTTP Version Not Supported\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n") << answer;
}

} // namespace
