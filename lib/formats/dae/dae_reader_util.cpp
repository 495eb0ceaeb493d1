#include "lib/formats/dae/dae_reader_util.h"

#include "framework/core/checked_reader.h"
#include "lib/formats/dae/schema/dae_interfaces.h"

#include <cctype>

namespace vantrel::dae {

std::shared_ptr<fmx::TXMLNode> FindChild(fmx::TXMLNode& ANode, std::string_view ATag)
{
    fmx::TXMLNodeList& list = ANode.ChildNodes();
    const int n = list.Count();
    for (int i = 0; i < n; ++i) {
        auto c = list.Get(i);
        if (c->NodeType() == fmx::TNodeType::ntElement && c->LocalName() == ATag)
            return c;
    }
    return nullptr;
}

std::vector<std::shared_ptr<fmx::TXMLNode>> ChildElements(fmx::TXMLNode& ANode, std::string_view ATag)
{
    std::vector<std::shared_ptr<fmx::TXMLNode>> result;
    fmx::TXMLNodeList& list = ANode.ChildNodes();
    const int n = list.Count();
    for (int i = 0; i < n; ++i) {
        auto c = list.Get(i);
        if (c->NodeType() == fmx::TNodeType::ntElement && (ATag.empty() || c->LocalName() == ATag))
            result.push_back(std::move(c));
    }
    return result;
}

std::string ChildText(fmx::TXMLNode& ANode, std::string_view ATag)
{
    auto c = FindChild(ANode, ATag);
    return c ? c->Text() : std::string();
}

std::string Attr(const fmx::TXMLNode& ANode, std::string_view AName)
{
    return ANode.GetAttribute(AName).value_or(std::string());
}

int64_t IntAttr(const TDAEModel& AModel, fmx::TXMLNode& ANode, const char* AName, int64_t ADefault, int64_t AMin,
                int64_t AMax)
{
    const auto text = ANode.GetAttribute(AName);
    if (!text)
        return ADefault;
    int64_t value = 0;
    if (!fmx::ParseIntWord(fmx::TrimBlanks(*text), value))
        AModel.Fail("invalid " + std::string(AName) + " \"" + *text + "\" in <" + ANode.LocalName() + ">");
    if (value < AMin || value > AMax)
        AModel.Fail(std::string(AName) + " " + std::to_string(value) + " out of range in <" + ANode.LocalName() + ">");
    return value;
}

std::string UpperCase(std::string_view AText)
{
    std::string s(AText);
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool ContainsText(std::string_view AText, std::string_view APart) { return AText.find(APart) != std::string_view::npos; }

std::vector<std::string> SplitWords(std::string_view AText)
{
    std::vector<std::string> words;
    std::string_view word;
    while (fmx::NextWord(AText, word))
        words.emplace_back(word);
    return words;
}

std::string_view StripHash(std::string_view AUrl) { return !AUrl.empty() && AUrl[0] == '#' ? AUrl.substr(1) : AUrl; }

bool UrlMatches(std::string_view AUrl, std::string_view AId)
{
    return fmx::SameText(StripHash(AUrl), AId) || fmx::SameText(AUrl, AId);
}

std::shared_ptr<TXMLSource_type> FindSource(TXMLSource_typeList& AList, std::string_view AUrl)
{
    const std::string_view id = StripHash(AUrl);
    const int n = AList.Count();
    for (int i = 0; i < n; ++i) {
        auto source = At<TXMLSource_type>(AList, i);
        if (Attr(*source, "id") == id)
            return source;
    }
    return nullptr;
}

TMatrix3D MatrixFromRowMajor(const Single* AValues)
{
    TMatrix3D m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m(r, c) = AValues[c * 4 + r];
    return m;
}

TMatrix3DArray MatricesFromRowMajor(const TDAEModel& AModel, const TSingleArray& AValues, const std::string& AWhat)
{
    if (AValues.size() % 16 != 0)
        AModel.Fail(AWhat + " holds " + std::to_string(AValues.size()) + " numbers, not whole 4x4 matrices");
    TMatrix3DArray result(AValues.size() / 16);
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = MatrixFromRowMajor(AValues.data() + 16 * i);
    return result;
}

} // namespace vantrel::dae
