#pragma once
// The X3D document: the engine's XML tree whose recognised elements are made as X3D node
// objects, the look-ups by name and DEF, and the conversion walk into a model definition.

#include "lib/assets/loader.h"
#include "lib/formats/x3d/x3d_node.h"
#include "lib/utils/xml_document.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace vantrel {

class TMeshDef;
class TVantrelX3DScene;

class TVantrelX3DDocument : public TQd_XmlDocument
{
public:
    TVantrelX3DDocument();
    ~TVantrelX3DDocument() override;

    // The model file's path; relative texture paths resolve against its folder.
    const std::string& ModelFilename() const { return FModelFilename; }
    void SetModelFilename(const std::string& AValue) { FModelFilename = AValue; }

    // A new model definition with what the scene's X3D nodes stand for; empty without a scene.
    TModelDefPtr ToModelDefinition(TMeshDef* AOwner, TVantrelAssetsPackage* APackage);
    // Counts the elements the scene stands for with every USE expanded to its target's tree,
    // on the shared tree and before anything is built; more than AMaxInstances, or a USE that
    // names its own ancestor (a tree without end), raise the reader's error.
    void CheckInstancing(int64_t AMaxInstances);

    // The element named exactly ATagName among the root, its children and theirs.
    TVantrelX3DNode* Find(const std::string& ATagName) const;
    // Depth first in document order: the first element of that name (any name for the second
    // form) whose attribute text equals AAttrValue (a missing attribute reads as empty).
    // A plain element found there gives null.
    TVantrelX3DNode* FindByAttribute(
        const std::string& ATagName, const std::string& AAttrName, const std::string& AAttrValue) const;
    TVantrelX3DNode* FindByAttribute(const std::string& AAttrName, const std::string& AAttrValue) const;
    std::vector<TVantrelX3DNode*> GetAllNodesByTag(const std::string& ATagName) const;
    TVantrelX3DScene* Scene();
    // Whether the file held an element at all (beside a declaration, comments, a doctype).
    bool HasDocumentElement() const;

    // The first element in document order, of that exact name, whose DEF is ADef (read so far
    // while parsing); null when none. The second form ignores the name.
    TQd_XmlElement* FindDef(const std::string& ATagName, const std::string& ADef) const;
    TQd_XmlElement* FindDef(const std::string& ADef) const;

private:
    void DoOnCreateNode(TQd_StreamReader* AStream, TQd_XmlNode* ACurrent, const std::string& ANamespace,
        const std::string& AName, TQd_XmlNodeKind AKind, TQd_XmlNode*& ANode);
    // Visits every element depth first in document order until AVisit answers true.
    template <class F> TQd_XmlElement* Walk(F&& AVisit) const;

    // Per DEF the first element of each name that has it, in document order (the first of all
    // in front); filled as attributes are read. One hash of the DEF finds both.
    std::unordered_map<std::string, std::vector<TQd_XmlElement*>> FDefs;
    TVantrelX3DScene* FScene = nullptr; // not owned
    uint32_t FCheckPasses = 0;          // CheckInstancing's walks so far
    std::string FModelFilename;
    // A long number list that its node reads from the text itself: the attribute and the text.
    friend std::string_view X3DText(const TQd_XmlAttribute* AAttr);
    friend TQd_XmlDocument* X3DTextRelease(const TQd_XmlAttribute* AAttr);
    const TQd_XmlAttribute* FListAttr = nullptr;
    std::string_view FListText;
    // The element whose attributes are being read, with its casts (not owned).
    TQd_XmlNode* FLastCurrent = nullptr;
    TQd_XmlElement* FLastElement = nullptr;
    TVantrelX3DNode* FLastNode = nullptr;
};

} // namespace vantrel
