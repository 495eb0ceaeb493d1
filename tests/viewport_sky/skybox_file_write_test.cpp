#include "framework/core/streams.h"
#include "lib/viewport/skybox.h"
#include "tests/support/failed_write.h"
#include "tests/support/test_support.h"
#include "tests/viewport_sky/sky_fixture.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

class SkyBoxFileWrite : public gltesting::GLTest
{ };

TEST_F(SkyBoxFileWrite, AFailedSaveKeepsTheEarlierFile)
{
    // Made here, saved in the child: the configuration is all the save needs.
    TVantrelSkyBox first, second;
    first.SetAzimuth(0.25f);
    second.SetAzimuth(-0.5f);
    test_support::TempDir dir("sky_save_faults");
    test_support::TWriterCase c{"sky", "sky.json", [&](const std::string& p) { first.SaveToFile(p); },
        [&](const std::string& p) { second.SaveToFile(p); }, test_support::IsA<EVantrelSkyBoxException>};
    // A configuration is a few hundred bytes: the limit cuts it, one page of disk holds only the first.
    c.SizeLimit = 128;
    c.DiskBytes = 4096;
    test_support::ExpectFailedWritesKeepTheFile({c}, dir.Path().string());
}

TEST_F(SkyBoxFileWrite, AShortWriteIsAnError)
{
    // A stream that takes nothing: the save says so rather than report success.
    TVantrelSkyBox sky;
    fmx::TPointerStream full(nullptr, 0);
    const std::string message = test_support::MessageOf<EVantrelSkyBoxException>([&] { sky.SaveToStream(full); });
    EXPECT_NE(message.find("cannot write the sky box configuration - 0 of "), std::string::npos) << message;
}

} // namespace
} // namespace vantrel
