#pragma once
// Fixture helpers of the MathML binding tests: a MathML document bound at its "math" root, and a
// walker that reaches the bound tree through the generated getters only.

#include "lib/formats/dae/schema/mathml/mathml_interfaces.h"
#include "tests/support/binding_walker.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mathml_test {

inline constexpr const char* kMathNs = "http://www.w3.org/1998/Math/MathML";

struct TMath {
    std::shared_ptr<fmx::TXMLDocument> Doc;
    std::shared_ptr<vantrel::IXMLMathtype> Root;
};

inline TMath LoadMath(const std::string& xml)
{
    TMath m;
    m.Doc = fmx::TXMLDocument::Create();
    m.Doc->LoadFromXML(xml);
    m.Root =
        fmx::TXMLNode::CastNode<vantrel::TXMLMathtype>(m.Doc->GetDocBinding("math", &vantrel::TXMLMathtype::ClassInfo));
    return m;
}

// "math" in the MathML namespace around the body.
inline std::string MathDoc(const std::string& body)
{
    return std::string("<math xmlns=\"") + kMathNs + "\">" + body + "</math>";
}

// Visits the bound tree through the generated getters and lists.
struct TWalker : test_support::TBindingWalkRecord {
    void Visit(const std::shared_ptr<fmx::TXMLNode>& n, const char* tag);
};

} // namespace mathml_test

namespace mathml_walk {
using mathml_test::TWalker;
#include "generated_walker.inc"
} // namespace mathml_walk

namespace mathml_test {

inline void TWalker::Visit(const std::shared_ptr<fmx::TXMLNode>& n, const char* tag)
{
    if (Enter(n, tag)) mathml_walk::WalkMathBound(*this, *n);
}

// Numbers every element below root in document order and checks that each element whose tag its
// parent registers is wrapped in that class. Returns the numbers the walk must reach: the
// elements on a path of registered tags from the root, each the first of its tag among its
// siblings (a single getter reaches the first; "piece" items are a node list and all count).
inline std::set<int> NumberAndCheck(const std::shared_ptr<fmx::TXMLNode>& root, TWalker& w)
{
    std::set<int> mustReach;
    std::vector<std::pair<std::shared_ptr<fmx::TXMLNode>, bool>> stack{{root, true}};
    int next = 0;
    while (!stack.empty()) {
        auto [n, reachable] = stack.back();
        stack.pop_back();
        w.Index[n.get()] = next;
        if (reachable) mustReach.insert(next);
        ++next;
        std::vector<std::pair<std::shared_ptr<fmx::TXMLNode>, bool>> kids;
        std::set<std::string> seen;
        for (int i = 0; i < n->ChildNodes().Count(); ++i) {
            auto c = n->ChildNodes()[i];
            if (c->NodeType() != fmx::TNodeType::ntElement) continue;
            auto registered = n->ChildNodeClass(c->LocalName());
            if (registered && c->NodeClass() != registered)
                w.Errors.push_back(c->LocalName() + " under " + n->LocalName() + " is " + c->NodeClass()->Name +
                    ", registered " + registered->Name);
            bool first = seen.insert(c->LocalName()).second || c->LocalName() == "piece";
            kids.push_back({c, reachable && registered && first});
        }
        for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(*k);
    }
    return mustReach;
}

// Walks the tree below root through the getters; the errors and the elements missed.
inline std::vector<std::string> WalkAll(const std::shared_ptr<fmx::TXMLNode>& root)
{
    TWalker w;
    auto mustReach = NumberAndCheck(root, w);
    w.Visited.insert(0);
    mathml_walk::WalkMathBound(w, *root);
    for (int n : mustReach)
        if (!w.Visited.count(n)) w.Errors.push_back("element " + std::to_string(n) + " not reached by a getter");
    return w.Errors;
}

} // namespace mathml_test
