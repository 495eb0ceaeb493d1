#pragma once
// The pose check's two sides and their comparison: the engine's pose of a file at a time (the
// pose sampler: built, started and stepped as the viewer does) and the independent evaluation
// of the same file at the same time (pose_reference.py, written from the formats' rules), with
// the error as the largest distance from a vertex of either pose to the nearest vertex of the
// other, over the model's diagonal. The distance between the point sets does not depend on
// how a reader orders or splits vertices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "lib/scene/scene_classes.h"
#include "lib/viewport/engine_startup.h"
#include "tests/support/command_run.h"
#include "tests/support/pose_sampler.h"

namespace pose_check {

namespace fs = std::filesystem;
using vantrel::TPoint3D;
using TPose = std::vector<TPoint3D>;

inline fs::path Script() { return fs::path(SHAPELOOM_TEST_SOURCE_DIR) / "pose_reference.py"; }

struct TReference {
    std::string Error;
    std::vector<TPose> Poses; // one per time asked
};

inline TReference ReferenceAt(const fs::path& AFile, const std::vector<double>& ATimes)
{
    TReference r;
    std::string command = "python3 '" + Script().string() + "' '" + AFile.string() + "'";
    for (double t : ATimes) {
        char b[40];
        std::snprintf(b, sizeof b, " %.9g", t);
        command += b;
    }
    const test_support::TCommandRun run = test_support::RunCommand(command + " 2>&1");
    if (!run.Ok()) {
        r.Error = run.Output.empty() ? "reference failed" : run.Output;
        return r;
    }
    for (const std::string& line : test_support::Lines(run.Output)) {
        std::istringstream in(line);
        double t = 0;
        in >> t;
        TPose pose;
        float x, y, z;
        while (in >> x >> y >> z) pose.emplace_back(x, y, z);
        r.Poses.push_back(std::move(pose));
    }
    if (r.Poses.size() != ATimes.size()) r.Error = "reference gave " + std::to_string(r.Poses.size()) + " poses";
    return r;
}

inline double Diagonal(const TPose& APose)
{
    if (APose.empty()) return 0;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const TPoint3D& p : APose) {
        const double v[3] = {p.X, p.Y, p.Z};
        for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], v[i]), hi[i] = std::max(hi[i], v[i]);
    }
    return std::sqrt(
        (hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) + (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// The largest distance from a point of either set to the nearest point of the other; infinite
// when one set is empty and the other is not.
inline double SetDistance(const TPose& A, const TPose& B)
{
    if (A.empty() || B.empty()) return A.empty() && B.empty() ? 0 : std::numeric_limits<double>::infinity();
    const auto oneWay = [](const TPose& AFrom, const TPose& ATo) {
        double worst = 0;
        for (const TPoint3D& p : AFrom) {
            double best = std::numeric_limits<double>::infinity();
            for (const TPoint3D& q : ATo) {
                const double dx = p.X - q.X, dy = p.Y - q.Y, dz = p.Z - q.Z;
                best = std::min(best, dx * dx + dy * dy + dz * dz);
                if (best == 0) break;
            }
            worst = std::max(worst, best);
        }
        return std::sqrt(worst);
    };
    return std::max(oneWay(A, B), oneWay(B, A));
}

struct TResult {
    std::string Error;          // the file could not be checked (either side)
    std::vector<double> Times;  // the times checked
    std::vector<double> Errors; // per time, as a fraction of the diagonal
    double Duration = 0;        // the engine's duration of the animation it plays
    double MaxError() const { return Errors.empty() ? 0 : *std::max_element(Errors.begin(), Errors.end()); }
};

// The start, a quarter, half and the last key of the key range [AFirst, ALast]; the last one a
// hair before the end, where a looping clip wraps.
inline std::vector<double> KeyTimes(double AFirst, double ALast)
{
    const double span = ALast - AFirst;
    return {AFirst, AFirst + span / 4, AFirst + span / 2, ALast - std::min(1e-3, span * 1e-3)};
}

inline TResult Check(const fs::path& AFile, const std::vector<double>& ATimes)
{
    TResult r;
    r.Times = ATimes;
    pose_sampler::TPoseSampler sampler(AFile.string());
    if (!sampler.Loaded()) {
        r.Error = "engine: " + sampler.Error();
        return r;
    }
    r.Duration = sampler.Duration();
    const TReference reference = ReferenceAt(AFile, ATimes);
    if (!reference.Error.empty()) {
        r.Error = "reference: " + reference.Error;
        return r;
    }
    double diagonal = 0;
    for (const TPose& p : reference.Poses) diagonal = std::max(diagonal, Diagonal(p));
    if (diagonal <= 0) diagonal = 1;
    for (size_t i = 0; i < ATimes.size(); ++i)
        r.Errors.push_back(SetDistance(sampler.PoseAt(ATimes[i]), reference.Poses[i]) / diagonal);
    return r;
}

inline std::string TimesText(const std::vector<double>& ATimes)
{
    std::string s;
    for (double t : ATimes) {
        char b[32];
        std::snprintf(b, sizeof b, "%s%.4g", s.empty() ? "" : " ", t);
        s += b;
    }
    return s;
}

class PoseCheck : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        vantrel::InitializeEngine();
        vantrel::RegisterSceneClasses();
    }
};

} // namespace pose_check
