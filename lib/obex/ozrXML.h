// A small, forgiving XML reader for OBEX folder listings.
//
// It reads a whole document into a tree of element nodes that carry
// attributes and a text value. It is no conforming parser: it knows
// elements, attributes with double-quoted values, text and CDATA sections,
// and steps over the XML declaration, processing instructions, document
// type declarations and comments. Names are compared exactly, case included.
// Text is 8-bit: names and values keep the document's bytes (a listing is
// UTF-8), except that attribute values and text have their predefined
// entities and character references decoded.
//
// Nothing here is shared between threads: a tree and its nodes may be used
// from any one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ozr {

class TozrXMLAttribute {
 public:
  TozrXMLAttribute() = default;
  TozrXMLAttribute(std::string Name, std::string Value)
      : FName(std::move(Name)), FValue(std::move(Value)) {}

  const std::string& Name() const { return FName; }
  void SetName(std::string Name) { FName = std::move(Name); }
  const std::string& Value() const { return FValue; }
  void SetValue(std::string Value) { FValue = std::move(Value); }
  // Moves the value out and leaves it empty; for readers that discard the
  // tree right after taking what they need.
  std::string TakeValue() { return std::move(FValue); }

 private:
  std::string FName;
  std::string FValue;
};

class TozrXMLNode {
 public:
  // A detached node; AddChild creates the nodes of a tree.
  explicit TozrXMLNode(std::string Name = {});
  virtual ~TozrXMLNode();
  TozrXMLNode(const TozrXMLNode&) = delete;
  TozrXMLNode& operator=(const TozrXMLNode&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string Name) { FName = std::move(Name); }

  // The text content: unassigned until text or CDATA content is given.
  bool HasValue() const { return FHasValue; }
  const std::string& Value() const { return FValue; }
  void SetValue(std::string Value, bool IsCData = false);
  void ClearValue();
  // The value came from a CDATA section.
  bool IsCData() const { return FIsCData; }

  // The node this one was added to; nullptr for a tree or a detached node.
  TozrXMLNode* Parent() const { return FParent; }

  size_t ChildCount() const { return FChildren.size(); }
  // Index must be below ChildCount().
  TozrXMLNode* Child(size_t Index) const { return FChildren[Index].get(); }
  size_t AttributeCount() const { return FAttributes.size(); }
  // Index must be below AttributeCount().
  const TozrXMLAttribute& Attribute(size_t Index) const { return FAttributes[Index]; }

  // The first descendant named Name in depth-first document order, or
  // nullptr; the node itself is never compared. Works without recursion, so
  // any depth is safe.
  TozrXMLNode* FindNode(std::string_view Name);
  const TozrXMLNode* FindNode(std::string_view Name) const;
  // The first attribute named Name, or nullptr. The pointer stays valid until
  // attributes are added or cleared.
  TozrXMLAttribute* FindAttribute(std::string_view Name);
  const TozrXMLAttribute* FindAttribute(std::string_view Name) const;
  // The first child, or nullptr.
  TozrXMLNode* FirstChild() const;
  // The next child of the same parent, or nullptr for the last child and for
  // a node without parent.
  TozrXMLNode* NextSibling() const;

  // Appends an attribute; a repeated name gives a second attribute.
  TozrXMLAttribute& AddAttribute(std::string Name, std::string Value);
  // Appends a new child named Name and returns it (owned by this node).
  TozrXMLNode* AppendChild(std::string Name);
  void ClearChildren();
  void ClearAttributes();

 private:
  friend TozrXMLNode* AddChild(TozrXMLNode* Parent, std::string_view TagText);

  std::string FName;
  std::string FValue;
  bool FHasValue = false;
  bool FIsCData = false;
  TozrXMLNode* FParent = nullptr;
  size_t FIndex = 0;  // position in FParent's children
  std::vector<std::unique_ptr<TozrXMLNode>> FChildren;
  std::vector<TozrXMLAttribute> FAttributes;
};

// Makes a new child of Parent from the text of a tag (what stood between "<"
// and ">", normalized): the name is the text up to the first space (the
// whole text when there is none, so "file/" keeps its "/"), then each
// name="value" pair becomes an attribute, its value with entities decoded.
// Only double quotes delimit values. Parent must not be nullptr.
TozrXMLNode* AddChild(TozrXMLNode* Parent, std::string_view TagText);

// Decodes the five predefined entities and decimal and hexadecimal character
// references (to UTF-8). An ampersand that starts no well-formed reference
// stays as written, so names from phones that do not escape survive.
std::string DecodeXMLEntities(std::string_view Text);

enum class TozrXMLTokenKind : uint8_t {
  OpenTag,   // "OT:"
  CloseTag,  // "CT:"
  EmptyTag,  // "ET:"
  Text,      // "TX:"
  CData,     // "CD:"
};

// The root of a document.
class TozrXMLTree : public TozrXMLNode {
 public:
  TozrXMLTree();
  ~TozrXMLTree() override;

  // Replaces the whole content by the document read from the stream's
  // current position to its end. Never fails: whatever the bytes, it ends
  // with a tree (at least the bare root named "root").
  void LoadFromStream(std::istream& Stream);
  // The same for a document in memory.
  void LoadFromBytes(std::string_view Document);
  void LoadFromBytes(const void* Data, size_t Size);
  // Takes the document's buffer instead of copying it.
  void LoadFromString(std::string&& Document);

  // The tokens of the last load, in order.
  size_t TokenCount() const { return FTokens.size(); }
  TozrXMLTokenKind TokenKind(size_t Index) const { return FTokens[Index].Kind; }
  std::string_view TokenText(size_t Index) const;
  // The tokens as text lines, each beginning with its kind marker ("OT:",
  // "CT:", "ET:", "TX:", "CD:"); for inspection and tests.
  std::vector<std::string> Tokens() const;

 private:
  struct TToken {
    TozrXMLTokenKind Kind;
    bool InExtra;  // text lies in FExtra (escaped CDATA) instead of FText
    size_t Offset;
    size_t Length;
  };

  void Tokenize();
  void Build();
  void AddToken(TozrXMLTokenKind Kind, size_t Begin, size_t End);
  void AddCData(size_t Begin, size_t End);

  std::string FText;   // the document; token texts are normalized in place
  std::string FExtra;  // escaped CDATA contents, which grow when escaped
  std::vector<TToken> FTokens;
};

}  // namespace ozr
