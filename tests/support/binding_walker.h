#pragma once
// The record a walk of a bound XML tree keeps: the document-order number of each element, the
// elements the generated getters reached, the list counts they gave and what went wrong. The
// generated walkers call Visit, VisitText and ListCount on a walker built on this.

#include "framework/xml/xmldoc.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace test_support {

struct TBindingWalkRecord {
    std::unordered_map<const fmx::TXMLNode*, int> Index; // document-order element number
    std::set<int> Visited;
    std::vector<std::string> Errors;
    std::map<std::pair<int, std::string>, int> Counts;

    void VisitText(const std::shared_ptr<fmx::TXMLNode>& n) { Visited.insert(Index[n.get()]); }
    void ListCount(fmx::TXMLNode& parent, const char* tag, int count) { Counts[{Index[&parent], tag}] = count; }

    // Checks what a getter of tag gave; true when n is an element of the document not yet walked.
    bool Enter(const std::shared_ptr<fmx::TXMLNode>& n, const char* tag)
    {
        if (n->LocalName() != tag) Errors.push_back("getter of " + std::string(tag) + " gave " + n->LocalName());
        auto it = Index.find(n.get());
        if (it == Index.end()) {
            Errors.push_back("walk reached an element the document does not hold: " + std::string(tag));
            return false;
        }
        return Visited.insert(it->second).second;
    }
};

} // namespace test_support
