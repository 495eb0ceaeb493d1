#pragma once
// The names a model may give for a file it refers to, and whether a reader may read that file:
// a model comes from anywhere, so only files below its folder are read. Every reader's tests
// run this table against its own way of naming side files.
//
// Layout (AExt is the side file's extension with its dot):
//   <tmp>/model/in<AExt>          the inside file       (content AInside)
//   <tmp>/model/sub/in<AExt>      in a subfolder        (content AInside)
//   <tmp>/model/link<AExt>        a link to the outside file
//   <tmp>/outside/secret<AExt>    beside the model's folder (content AOutside)

#include "tests/support/reader_test_support.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <string>
#include <vector>

namespace side_file_test {

// A 1 x 1 PNG: the side file the texture rows of the table name.
inline const std::string OnePixelPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06"
    "\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x00\x05"
    "\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

struct TCase {
    std::string Label;
    std::string Name; // as the model writes it
    bool Read;        // the inside file is read; false: nothing is read
};

class TLayout
{
public:
    TLayout(const std::string& ATag, const std::string& AExt, const std::string& AInside, const std::string& AOutside)
        : FDir(ATag), FExt(AExt)
    {
        namespace fs = std::filesystem;
        fs::create_directories(FDir.Path() / "model" / "sub");
        fs::create_directories(FDir.Path() / "outside");
        reader_test::WriteFile(FDir.Path() / "model" / ("in" + AExt), AInside);
        reader_test::WriteFile(FDir.Path() / "model" / "sub" / ("in" + AExt), AInside);
        reader_test::WriteFile(FDir.Path() / "outside" / ("secret" + AExt), AOutside);
        fs::create_symlink(FDir.Path() / "outside" / ("secret" + AExt), FDir.Path() / "model" / ("link" + AExt));
    }

    std::string Root() const { return FDir.Path().string(); }
    std::string ModelFolder() const { return (FDir.Path() / "model").string() + "/"; }
    std::string Model(const std::string& AFileName) const { return ModelFolder() + AFileName; }
    std::string Inside() const { return ModelFolder() + "in" + FExt; }
    std::string Outside() const { return Root() + "/outside/secret" + FExt; }

    std::vector<TCase> Cases() const
    {
        return {
            {"relative name inside", "in" + FExt, true},
            {"subfolder", "sub/in" + FExt, true},
            {"subfolder, backslash", "sub\\in" + FExt, true},
            {"relative file: form", "file:sub/in" + FExt, true},
            {"../ out of the folder", "../outside/secret" + FExt, false},
            {"..\\ out of the folder", "..\\outside\\secret" + FExt, false},
            {"absolute path", Outside(), false},
            {"file:// URI", "file://" + Outside(), false},
            {"link pointing out", "link" + FExt, false},
            {"climbing name, bare name beside the model", "../elsewhere/in" + FExt, true},
        };
    }

private:
    test_support::TempDir FDir;
    std::string FExt;
};

} // namespace side_file_test
