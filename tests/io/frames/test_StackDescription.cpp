// The layout and frame interval a stack's ImageDescription tells, as ImageJ
// and OME-XML write them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "io/frames/StackDescription.h"

namespace {

// One case of the table below: the text to parse and the values that must come out of it. An empty
// minutes means that no interval may be reported, which is different from an interval of zero.
struct Told {
    const char* name;
    std::string text;
    std::string writer;
    int channels, slices, frames;
    std::optional<double> minutes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures; without
// it the struct would show up as a dump of its raw bytes.
void PrintTo(const Told& c, std::ostream* os) { *os << c.name; }

class Descriptions : public testing::TestWithParam<Told> {};

TEST_P(Descriptions, TellLayoutAndInterval) {
    const io::StackDescription d = io::readStackDescription(GetParam().text);
    EXPECT_EQ(d.writer, GetParam().writer);
    EXPECT_EQ(d.channels, GetParam().channels);
    EXPECT_EQ(d.slices, GetParam().slices);
    EXPECT_EQ(d.frames, GetParam().frames);
    // The assertion ends the test when only one side has a value, so both dereferences below are
    // valid once the parsed interval is present.
    ASSERT_EQ(d.frameIntervalMinutes.has_value(), GetParam().minutes.has_value());
    if (d.frameIntervalMinutes) {
        EXPECT_DOUBLE_EQ(*d.frameIntervalMinutes, *GetParam().minutes);
    }
}

// Leaves OME and Image open, so each case appends its own Pixels element. The microsecond case
// never closes them, so attributes must be readable from an incomplete document.
const std::string kOmeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME "
    "xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\"><Image ID=\"Image:0\">";

// Intervals are expected in minutes: 45 s gives 0.75, 1500 ms gives 0.025 and 6e7 microseconds are
// 60 s, so 1. An unknown unit, a zero or a number with trailing text drops the interval but keeps
// the counts. Channels and slices fall back to 1 and frames to 0, so 0 means that no frame count
// was told. The frames=4 of an unrecognised writer is ignored.
INSTANTIATE_TEST_SUITE_P(
    Stacks, Descriptions,
    testing::Values(
        // unit= is the pixel size's unit: the interval stays in seconds.
        Told{"imagej_seconds", "ImageJ=1.54f\nimages=12\nframes=12\nunit=micron\nfinterval=30\n",
             "ImageJ", 1, 1, 12, 0.5},
        Told{"imagej_tunit_min", "ImageJ=1.54f\nimages=12\nframes=12\nfinterval=2.5\ntunit=min\n",
             "ImageJ", 1, 1, 12, 2.5},
        Told{"imagej_tunit_hours", "ImageJ=1.54f\nframes=3\nfinterval=0.5\ntunit=hour\n", "ImageJ",
             1, 1, 3, 30.0},
        Told{"imagej_unknown_tunit", "ImageJ=1.54f\nframes=3\nfinterval=1\ntunit=fortnight\n",
             "ImageJ", 1, 1, 3, std::nullopt},
        Told{"imagej_plain_stack", "ImageJ=1.54f\nimages=8\nslices=8\nloop=false\n", "ImageJ", 1, 8,
             0, std::nullopt},
        Told{"imagej_hyperstack", "ImageJ=1.54f\nimages=12\nchannels=2\nslices=3\nframes=2\r\n",
             "ImageJ", 2, 3, 2, std::nullopt},
        Told{"imagej_bad_interval", "ImageJ=1.54f\nframes=2\nfinterval=0\n", "ImageJ", 1, 1, 2,
             std::nullopt},
        Told{"imagej_text_interval", "ImageJ=1.54f\nframes=2\nfinterval=5s\n", "ImageJ", 1, 1, 2,
             std::nullopt},
        Told{"ome_seconds_by_default",
             kOmeHead + "<Pixels ID=\"Pixels:0\" SizeC=\"1\" SizeT=\"20\" SizeZ=\"1\" "
                        "TimeIncrement=\"45\"><Channel/></Pixels></Image></OME>",
             "OME", 1, 1, 20, 0.75},
        Told{"ome_prefixed_ms",
             "<ome:OME><ome:Image><ome:Pixels\nSizeT='4' TimeIncrement = '1500' "
             "TimeIncrementUnit='ms' SizeC='1'/></ome:Image></ome:OME>",
             "OME", 1, 1, 4, 0.025},
        Told{
            "ome_micro_seconds",
            kOmeHead + "<Pixels TimeIncrement=\"6e7\" TimeIncrementUnit=\"\xC2\xB5s\" SizeT=\"2\">",
            "OME", 1, 1, 2, 1.0},
        // PhysicalSizeXUnit and a Plane's attributes are not the element's own.
        Told{"ome_other_attributes",
             kOmeHead + "<Pixels PhysicalSizeXUnit=\"min\" SizeC=\"3\" SizeZ=\"5\" SizeT=\"1\" "
                        "MyTimeIncrement=\"9\"><Plane TimeIncrement=\"7\"/></Pixels>",
             "OME", 3, 5, 1, std::nullopt},
        Told{"ome_without_pixels", kOmeHead + "</Image></OME>", "OME", 1, 1, 0, std::nullopt},
        Told{"other_writer", "finterval=30\nframes=4\n", "", 1, 1, 0, std::nullopt},
        Told{"empty", "", "", 1, 1, 0, std::nullopt}),
    [](const testing::TestParamInfo<Told>& info) { return std::string(info.param.name); });

}  // namespace
