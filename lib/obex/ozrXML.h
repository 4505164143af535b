// A small, forgiving XML reader for OBEX folder listings.
//
// It reads a whole document into a tree of element nodes that carry
// attributes and a text value. It is no conforming parser: it knows
// elements, attributes with single- or double-quoted values (a ">" inside a
// value does not end the tag), text and CDATA sections, and steps over the
// XML declaration, processing instructions, document type declarations and
// comments. Names are compared exactly, case included.
// Text is 8-bit: names and values keep the document's bytes (a listing is
// UTF-8; one in UTF-16 with a byte-order mark is converted first), except
// that attribute values and text have their predefined entities and
// character references decoded (a surrogate pair written as two references
// gives its one character).
//
// Memory: every node belongs to the root it descends from (a TozrXMLTree or
// a node created on its own), which keeps the nodes, attributes and texts
// of its whole tree in one arena and frees them together. Names and values
// are handed out as views; a view stays valid until its tree is destroyed or
// loaded again (or, for a node's value, until the value is replaced).
// Removing children or attributes, or replacing a name or value, only
// unlinks the old ones; their memory returns with the root's. The reader
// builds each tree once, so nothing accumulates.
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

class TozrXMLArena;

class TozrXMLAttribute {
 public:
  std::string_view Name() const { return FName; }
  std::string_view Value() const { return FValue; }

 private:
  friend class TozrXMLNode;
  std::string_view FName;
  std::string_view FValue;
};

class TozrXMLNode {
 public:
  // A node on its own: the root of a tree of its own.
  explicit TozrXMLNode(std::string_view Name = {});
  virtual ~TozrXMLNode();
  TozrXMLNode(const TozrXMLNode&) = delete;
  TozrXMLNode& operator=(const TozrXMLNode&) = delete;

  std::string_view Name() const { return FName; }
  void SetName(std::string_view Name);

  // The text content: unassigned until text or CDATA content is given.
  bool HasValue() const { return FHasValue; }
  std::string_view Value() const { return FValue; }
  void SetValue(std::string_view Value, bool IsCData = false);
  void ClearValue();
  // The value came from a CDATA section.
  bool IsCData() const { return FIsCData; }

  // The node this one was added to; nullptr for a root.
  TozrXMLNode* Parent() const { return FParent; }
  // The first child, or nullptr.
  TozrXMLNode* FirstChild() const { return FFirstChild; }
  // The next child of the same parent, or nullptr for the last child and for
  // a node without parent.
  TozrXMLNode* NextSibling() const { return FNextSibling; }
  size_t ChildCount() const { return FChildCount; }

  size_t AttributeCount() const { return FAttributeCount; }
  // Index must be below AttributeCount().
  const TozrXMLAttribute& Attribute(size_t Index) const { return FAttributes[Index]; }

  // The first descendant named Name in depth-first document order, or
  // nullptr; the node itself is never compared. Works without recursion, so
  // any depth is safe.
  TozrXMLNode* FindNode(std::string_view Name) const;
  // The node's first attribute named Name, or nullptr. The pointer stays
  // valid until attributes are added or cleared.
  const TozrXMLAttribute* FindAttribute(std::string_view Name) const;

  // Appends an attribute (both texts are copied); a repeated name gives a
  // second attribute.
  void AddAttribute(std::string_view Name, std::string_view Value);
  // Appends a new child named Name (copied) and returns it.
  TozrXMLNode* AppendChild(std::string_view Name);
  void ClearChildren();
  void ClearAttributes();

 protected:
  // Forgets children, attributes and value and frees the whole arena; only
  // for a root about to be rebuilt.
  void ResetRoot();
  TozrXMLArena& Arena() const { return *FArena; }

 private:
  friend class TozrXMLArena;
  friend class TozrXMLTree;
  friend TozrXMLNode* AddChild(TozrXMLNode* Parent, std::string_view TagText);
  struct TArenaTag {};
  TozrXMLNode(TArenaTag, TozrXMLArena* Arena, std::string_view Name);

  // Makes a child from a tag's text that lives as long as the arena.
  static TozrXMLNode* AddChildFromStableText(TozrXMLNode* Parent, std::string_view TagText);
  void LinkChild(TozrXMLNode* Child);

  std::unique_ptr<TozrXMLArena> FOwnArena;  // set on roots only
  TozrXMLArena* FArena;
  std::string_view FName;
  std::string_view FValue;
  bool FHasValue = false;
  bool FIsCData = false;
  TozrXMLNode* FParent = nullptr;
  TozrXMLNode* FFirstChild = nullptr;
  TozrXMLNode* FLastChild = nullptr;
  TozrXMLNode* FNextSibling = nullptr;
  size_t FChildCount = 0;
  TozrXMLAttribute* FAttributes = nullptr;
  uint32_t FAttributeCount = 0;
  uint32_t FAttributeCapacity = 0;
};

// Makes a new child of Parent from the text of a tag (what stood between "<"
// and ">", normalized): the name is the text up to the first space (the
// whole text when there is none, so "file/" keeps its "/"), then each
// name="value" or name='value' pair becomes an attribute, its value with
// entities decoded. Parent must not be nullptr.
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

// The root of a document. Its name is empty until the first load, "root"
// after every load.
class TozrXMLTree : public TozrXMLNode {
 public:
  TozrXMLTree();
  ~TozrXMLTree() override;

  // Replaces the whole content by the document read from the stream's
  // current position to its end. Never fails: whatever the bytes, it ends
  // with a tree (at least the bare root). Views handed out before are void.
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
