/*
 * Checks how a request's path becomes a route, by plain calls with no server. Percent escapes are
 * decoded before the path is compared with the few that are served. A path that cannot be decoded
 * gets a kind of its own, apart from one that is merely unknown, and neither carries a sensor
 * number.
 */
#include <gtest/gtest.h>

#include "preview/preview_route.h"

namespace {

using Kind = PreviewRoute::Kind;

TEST(PreviewRoute, OnlyTheFewPathsExist)
{
    struct Case {
        const char* path;
        Kind kind;
        int sensor;
    };
    const int sensors = 3;
    // Three sensors make 0 and 2 the ends of the range and 3 the first number refused. A number
    // has one spelling, so 02 is not taken for 2.
    for (const Case& c : {
             Case{"/", Kind::Page, -1},
             Case{"/stream", Kind::Stream, -1},
             Case{"/snapshot", Kind::Snapshot, -1},
             Case{"/state", Kind::State, -1},
             Case{"/sensor/0.jpg", Kind::Sensor, 0},
             Case{"/sensor/2.jpg", Kind::Sensor, 2},
             Case{"/sensor/%32.jpg", Kind::Sensor, 2}, // an escape is decoded first
             Case{"/sensor/3.jpg", Kind::NotFound, -1}, // no such sensor
             Case{"/sensor/02.jpg", Kind::NotFound, -1},
             Case{"/sensor/-1.jpg", Kind::NotFound, -1},
             Case{"/sensor/99999999999.jpg", Kind::NotFound, -1},
             Case{"/sensor/.jpg", Kind::NotFound, -1},
             Case{"/sensor/1.png", Kind::NotFound, -1},
             Case{"/index.html", Kind::NotFound, -1},
             Case{"/../../etc/passwd", Kind::NotFound, -1},
             Case{"/%2e%2e/%2e%2e/etc/passwd", Kind::NotFound, -1},
             Case{"/stream/", Kind::NotFound, -1},
             Case{"//", Kind::NotFound, -1},
             Case{"", Kind::NotFound, -1},
             Case{"/%00", Kind::BadPath, -1},
             Case{"/state%00.jpg", Kind::BadPath, -1},
             Case{"/%0a", Kind::BadPath, -1},
             Case{"/%zz", Kind::BadPath, -1},
             Case{"/%4", Kind::BadPath, -1},
             Case{"/%", Kind::BadPath, -1},
         }) {
        const PreviewRoute route = routeOf(c.path, sensors);
        EXPECT_EQ(route.kind, c.kind) << c.path;
        EXPECT_EQ(route.sensor, c.sensor) << c.path;
    }
}

TEST(PreviewRoute, NoSensorBeforeTheRigIsKnown)
{
    // A count of -1 means not yet known, so even number 0 has no route.
    EXPECT_EQ(routeOf("/sensor/0.jpg", -1).kind, Kind::NotFound);
}

TEST(PreviewRoute, DecodingIsStrict)
{
    EXPECT_EQ(decodeRequestPath("/a%20b%2F"), std::optional<std::string>("/a b/"));
    EXPECT_EQ(decodeRequestPath("/plain"), std::optional<std::string>("/plain"));
    // A control character is refused both as a raw byte and as an escape.
    EXPECT_FALSE(decodeRequestPath("/\x01"));
    EXPECT_FALSE(decodeRequestPath("/%7f"));
}

} // namespace
