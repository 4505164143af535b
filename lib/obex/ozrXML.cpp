#include "ozrXML.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace ozr {

namespace {

constexpr size_t npos = std::string_view::npos;

inline bool IsBlank(char C) { return static_cast<unsigned char>(C) <= 32; }

std::string_view Trim(std::string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && IsBlank(S[B])) ++B;
  while (E > B && IsBlank(S[E - 1])) --E;
  return S.substr(B, E - B);
}

// A substring search over one text whose start positions never go back (the
// tokenizer only moves forward). It remembers where a search came up empty,
// so a pattern that is missing costs one scan in total, not one per "<".
class TFinder {
 public:
  TFinder(std::string_view Text, std::string_view Pattern) : FText(Text), FPattern(Pattern) {}
  size_t Find(size_t From) {
    if (From >= FNoneFrom) return npos;
    size_t At = FPattern.size() == 1 ? FText.find(FPattern[0], From) : FText.find(FPattern, From);
    if (At == npos) FNoneFrom = From;
    return At;
  }

 private:
  std::string_view FText;
  std::string_view FPattern;
  size_t FNoneFrom = npos;
};

bool StartsWithUpper(std::string_view Text, size_t At, std::string_view Upper) {
  if (Text.size() - At < Upper.size()) return false;
  for (size_t I = 0; I < Upper.size(); ++I) {
    char C = Text[At + I];
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    if (C != Upper[I]) return false;
  }
  return true;
}

void AppendUTF8(std::string& Out, uint32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// Decodes the reference that starts at Text[At] == '&'; on success appends
// its character(s) and returns the length of the reference, else 0.
size_t DecodeReference(std::string_view Text, size_t At, std::string& Out) {
  // Only a short window is searched for the ";", so a value full of bare
  // ampersands stays linear. The longest reference we decode is
  // "&#1114111;"; a few leading zeros still fit.
  constexpr size_t kLongestReference = 16;
  size_t Semi = Text.substr(At + 1, kLongestReference).find(';');
  if (Semi == npos) return 0;
  Semi += At + 1;
  std::string_view Body = Text.substr(At + 1, Semi - At - 1);
  struct Named {
    std::string_view Name;
    char Char;
  };
  static constexpr Named kNamed[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (const Named& N : kNamed) {
    if (Body == N.Name) {
      Out += N.Char;
      return Semi - At + 1;
    }
  }
  if (Body.size() < 2 || Body[0] != '#') return 0;
  uint32_t Code = 0;
  if (Body[1] == 'x') {
    if (Body.size() < 3) return 0;
    for (size_t I = 2; I < Body.size(); ++I) {
      char C = Body[I];
      uint32_t Digit;
      if (C >= '0' && C <= '9') Digit = C - '0';
      else if (C >= 'a' && C <= 'f') Digit = C - 'a' + 10;
      else if (C >= 'A' && C <= 'F') Digit = C - 'A' + 10;
      else return 0;
      Code = Code * 16 + Digit;
      if (Code > 0x10FFFF) return 0;
    }
  } else {
    for (size_t I = 1; I < Body.size(); ++I) {
      char C = Body[I];
      if (C < '0' || C > '9') return 0;
      Code = Code * 10 + static_cast<uint32_t>(C - '0');
      if (Code > 0x10FFFF) return 0;
    }
  }
  // NUL and lone surrogates are no characters; leave such references as written.
  if (Code == 0 || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
  AppendUTF8(Out, Code);
  return Semi - At + 1;
}

// True when one of the eight bytes is below 14, which the line breaks and
// the tab are (exact for "any", may misplace which).
inline bool HasByteBelow14(uint64_t Word) {
  return ((Word - 0x0E0E0E0E0E0E0E0Eull) & ~Word & 0x8080808080808080ull) != 0;
}

// The first CR, LF or tab in Text[From, End), or End. Tags are long and
// rarely broken, so eight bytes are looked at per step.
size_t SkipToBreakOrTab(const char* Text, size_t From, size_t End) {
  while (End - From >= 8) {
    uint64_t Word;
    std::memcpy(&Word, Text + From, 8);
    if (HasByteBelow14(Word)) break;
    From += 8;
  }
  while (From < End && Text[From] != '\r' && Text[From] != '\n' && Text[From] != '\t') ++From;
  return From;
}

}  // namespace

std::string DecodeXMLEntities(std::string_view Text) {
  size_t Amp = Text.find('&');
  if (Amp == npos) return std::string(Text);
  std::string Out;
  Out.reserve(Text.size());
  size_t Done = 0;
  while (Amp != npos) {
    Out.append(Text.data() + Done, Amp - Done);
    size_t Used = DecodeReference(Text, Amp, Out);
    if (Used == 0) {
      Out += '&';
      Used = 1;
    }
    Done = Amp + Used;
    Amp = Text.find('&', Done);
  }
  Out.append(Text.data() + Done, Text.size() - Done);
  return Out;
}

// ---------------------------------------------------------------------------
// TozrXMLNode

TozrXMLNode::TozrXMLNode(std::string Name) : FName(std::move(Name)) {}

TozrXMLNode::~TozrXMLNode() { ClearChildren(); }

void TozrXMLNode::SetValue(std::string Value, bool IsCData) {
  FValue = std::move(Value);
  FHasValue = true;
  FIsCData = IsCData;
}

void TozrXMLNode::ClearValue() {
  FValue.clear();
  FHasValue = false;
  FIsCData = false;
}

TozrXMLNode* TozrXMLNode::FirstChild() const {
  return FChildren.empty() ? nullptr : FChildren.front().get();
}

TozrXMLNode* TozrXMLNode::NextSibling() const {
  if (!FParent) return nullptr;
  size_t Next = FIndex + 1;
  return Next < FParent->FChildren.size() ? FParent->FChildren[Next].get() : nullptr;
}

const TozrXMLNode* TozrXMLNode::FindNode(std::string_view Name) const {
  // Pre-order walk over parent links: no recursion, so deep documents are safe.
  const TozrXMLNode* Node = FirstChild();
  while (Node) {
    if (Node->FName == Name) return Node;
    if (!Node->FChildren.empty()) {
      Node = Node->FChildren.front().get();
      continue;
    }
    while (Node != this) {
      const TozrXMLNode* Sibling = Node->NextSibling();
      if (Sibling) {
        Node = Sibling;
        break;
      }
      Node = Node->FParent;
    }
    if (Node == this) return nullptr;
  }
  return nullptr;
}

TozrXMLNode* TozrXMLNode::FindNode(std::string_view Name) {
  return const_cast<TozrXMLNode*>(std::as_const(*this).FindNode(Name));
}

const TozrXMLAttribute* TozrXMLNode::FindAttribute(std::string_view Name) const {
  for (const TozrXMLAttribute& A : FAttributes)
    if (A.Name() == Name) return &A;
  return nullptr;
}

TozrXMLAttribute* TozrXMLNode::FindAttribute(std::string_view Name) {
  return const_cast<TozrXMLAttribute*>(std::as_const(*this).FindAttribute(Name));
}

TozrXMLAttribute& TozrXMLNode::AddAttribute(std::string Name, std::string Value) {
  return FAttributes.emplace_back(std::move(Name), std::move(Value));
}

TozrXMLNode* TozrXMLNode::AppendChild(std::string Name) {
  auto Child = std::make_unique<TozrXMLNode>(std::move(Name));
  Child->FParent = this;
  Child->FIndex = FChildren.size();
  FChildren.push_back(std::move(Child));
  return FChildren.back().get();
}

void TozrXMLNode::ClearChildren() {
  // Frees the subtree without recursion: a document of a million nested
  // open tags must not exhaust the stack.
  std::vector<std::unique_ptr<TozrXMLNode>> Pending = std::move(FChildren);
  FChildren.clear();
  while (!Pending.empty()) {
    std::unique_ptr<TozrXMLNode> Node = std::move(Pending.back());
    Pending.pop_back();
    for (auto& Child : Node->FChildren) Pending.push_back(std::move(Child));
    Node->FChildren.clear();
  }
}

void TozrXMLNode::ClearAttributes() { FAttributes.clear(); }

TozrXMLNode* AddChild(TozrXMLNode* Parent, std::string_view TagText) {
  size_t Space = TagText.find(' ');
  if (Space == npos) return Parent->AppendChild(std::string(TagText));
  TozrXMLNode* Node = Parent->AppendChild(std::string(TagText.substr(0, Space)));
  Node->FAttributes.reserve(
      static_cast<size_t>(std::count(TagText.begin() + Space, TagText.end(), '=')));
  // Plain loops: the distances are a few characters, shorter than what a
  // library search call pays to start.
  const size_t N = TagText.size();
  size_t P = Space;
  while (P < N) {
    size_t Eq = P;
    while (Eq < N && TagText[Eq] != '=') ++Eq;
    size_t Open = Eq;
    while (Open < N && TagText[Open] != '"') ++Open;
    size_t Close = Open + 1;
    while (Close < N && TagText[Close] != '"') ++Close;
    if (Close >= N) break;
    Node->FAttributes.emplace_back(std::string(Trim(TagText.substr(P, Eq - P))),
                                   DecodeXMLEntities(TagText.substr(Open + 1, Close - Open - 1)));
    P = Close + 1;
  }
  return Node;
}

// ---------------------------------------------------------------------------
// TozrXMLTree

TozrXMLTree::TozrXMLTree() : TozrXMLNode(std::string()) {}

TozrXMLTree::~TozrXMLTree() = default;

void TozrXMLTree::LoadFromStream(std::istream& Stream) {
  std::string Document;
  // Presize when the stream can tell its remaining length.
  std::streampos Start = Stream.tellg();
  if (Start != std::streampos(-1) && Stream.seekg(0, std::ios::end)) {
    std::streampos End = Stream.tellg();
    Stream.seekg(Start);
    if (End != std::streampos(-1) && End > Start) Document.reserve(static_cast<size_t>(End - Start));
  }
  Stream.clear(Stream.rdstate() & ~std::ios::failbit);
  char Chunk[16384];
  while (Stream.read(Chunk, sizeof Chunk) || Stream.gcount() > 0)
    Document.append(Chunk, static_cast<size_t>(Stream.gcount()));
  LoadFromString(std::move(Document));
}

void TozrXMLTree::LoadFromBytes(std::string_view Document) { LoadFromString(std::string(Document)); }

void TozrXMLTree::LoadFromBytes(const void* Data, size_t Size) {
  LoadFromBytes(std::string_view(static_cast<const char*>(Data), Data ? Size : 0));
}

void TozrXMLTree::LoadFromString(std::string&& Document) {
  FText = std::move(Document);
  FExtra.clear();
  FTokens.clear();
  if (FText.size() >= 3 && FText.compare(0, 3, "\xEF\xBB\xBF") == 0) FText.erase(0, 3);
  Tokenize();
  Build();
}

std::string_view TozrXMLTree::TokenText(size_t Index) const {
  const TToken& T = FTokens[Index];
  return std::string_view(T.InExtra ? FExtra : FText).substr(T.Offset, T.Length);
}

std::vector<std::string> TozrXMLTree::Tokens() const {
  static constexpr const char* kMarkers[] = {"OT:", "CT:", "ET:", "TX:", "CD:"};
  std::vector<std::string> Lines;
  Lines.reserve(FTokens.size());
  for (size_t I = 0; I < FTokens.size(); ++I) {
    std::string Line = kMarkers[static_cast<int>(FTokens[I].Kind)];
    Line += TokenText(I);
    Lines.push_back(std::move(Line));
  }
  return Lines;
}

// Normalizes FText[Begin, End) in place (every line break, CR LF, CR or LF,
// and every tab become one space; blanks are cut from both ends) and records
// the token. Line breaks are taken as the reader once spelled them: each
// line ended by CR LF.
void TozrXMLTree::AddToken(TozrXMLTokenKind Kind, size_t Begin, size_t End) {
  char* Text = FText.data();
  size_t R = SkipToBreakOrTab(Text, Begin, End);
  size_t W = R;
  for (; R < End; ++R) {
    char C = Text[R];
    if (C == '\r') {
      Text[W++] = ' ';
      if (R + 1 < End && Text[R + 1] == '\n') ++R;
    } else if (C == '\n' || C == '\t') {
      Text[W++] = ' ';
    } else {
      Text[W++] = C;
    }
  }
  End = W;
  while (Begin < End && IsBlank(Text[Begin])) ++Begin;
  while (End > Begin && IsBlank(Text[End - 1])) --End;
  // An empty text gives no token, and neither does an empty tag ("<>"),
  // which names nothing.
  if (Begin == End && (Kind == TozrXMLTokenKind::Text || Kind == TozrXMLTokenKind::OpenTag)) return;
  FTokens.push_back(TToken{Kind, false, Begin, End - Begin});
}

// Escapes a CDATA content: each line break becomes "\n " and each tab "\t "
// (backslash, letter, space); nothing is cut.
void TozrXMLTree::AddCData(size_t Begin, size_t End) {
  std::string_view Content = std::string_view(FText).substr(Begin, End - Begin);
  if (Content.find_first_of("\r\n\t") == npos) {
    FTokens.push_back(TToken{TozrXMLTokenKind::CData, false, Begin, End - Begin});
    return;
  }
  size_t Offset = FExtra.size();
  for (size_t I = 0; I < Content.size(); ++I) {
    char C = Content[I];
    if (C == '\r' || C == '\n') {
      FExtra += "\\n ";
      if (C == '\r' && I + 1 < Content.size() && Content[I + 1] == '\n') ++I;
    } else if (C == '\t') {
      FExtra += "\\t ";
    } else {
      FExtra += C;
    }
  }
  FTokens.push_back(TToken{TozrXMLTokenKind::CData, true, Offset, FExtra.size() - Offset});
}

void TozrXMLTree::Tokenize() {
  const std::string_view Text(FText);  // stays valid: FText is never resized here
  const size_t N = Text.size();
  TFinder TagEnd(Text, ">"), CDataEnd(Text, "]]>"), CommentEnd(Text, "-->"), PIEnd(Text, "?>"),
      DoubleQuote(Text, "\""), SingleQuote(Text, "'");
  bool DeclarationScanFailed = false;

  // The ">" that ends a declaration ("<!DOCTYPE ...>", "<!ATTLIST ...>")
  // opened at Lt: the first one outside quotes, comments and the internal
  // subset's brackets; npos when the declaration never ends.
  auto DeclarationEnd = [&](size_t Lt) -> size_t {
    size_t Depth = 0;
    for (size_t I = Lt + 2; I < N;) {
      char C = Text[I];
      if (C == '"' || C == '\'') {
        size_t Q = (C == '"' ? DoubleQuote : SingleQuote).Find(I + 1);
        if (Q == npos) return npos;
        I = Q + 1;
        continue;
      }
      if (C == '<' && Text.compare(I, 4, "<!--") == 0) {
        size_t E = CommentEnd.Find(I + 2);
        if (E == npos) return npos;
        I = E + 3;
        continue;
      }
      if (C == '[') {
        ++Depth;
      } else if (C == ']') {
        if (Depth > 0) --Depth;
      } else if (C == '>' && Depth == 0) {
        return I;
      }
      ++I;
    }
    return npos;
  };

  size_t Pos = 0;
  while (Pos < N) {
    size_t Lt = Text.find('<', Pos);
    if (Lt == npos) {
      AddToken(TozrXMLTokenKind::Text, Pos, N);
      break;
    }
    // Most text between tags is indentation: skip it before anything else.
    while (Pos < Lt && IsBlank(Text[Pos])) ++Pos;
    if (Lt > Pos) AddToken(TozrXMLTokenKind::Text, Pos, Lt);

    if (StartsWithUpper(Text, Lt, "<![CDATA[")) {
      size_t End = CDataEnd.Find(Lt + 9);
      if (End == npos) {
        // Never closed: the rest of the document is its content.
        AddCData(Lt + 9, N);
        break;
      }
      AddCData(Lt + 9, End);
      Pos = End + 3;
      continue;
    }

    size_t Gt = TagEnd.Find(Lt + 1);
    if (Gt == npos) {
      // A "<" that no ">" follows is passed over.
      Pos = Lt + 1;
      continue;
    }

    // Markup that is no element: the XML declaration and processing
    // instructions, comments, and declarations such as DOCTYPE with its
    // internal subset. They give no token; where their proper end is
    // missing, the first ">" ends them.
    if (Lt + 1 < N && (Text[Lt + 1] == '?' || Text[Lt + 1] == '!')) {
      size_t End = npos, EndLength = 0;
      if (Text[Lt + 1] == '?') {
        End = PIEnd.Find(Lt + 1);
        EndLength = 2;
      } else if (Text.compare(Lt, 4, "<!--") == 0) {
        End = CommentEnd.Find(Lt + 2);
        EndLength = 3;
      } else if (!DeclarationScanFailed) {
        End = DeclarationEnd(Lt);
        EndLength = 1;
        // Later declarations use the plain ">" rule, which keeps the whole
        // read linear in the document.
        if (End == npos) DeclarationScanFailed = true;
      }
      Pos = End == npos ? Gt + 1 : End + EndLength;
      continue;
    }

    if (Text[Lt + 1] == '/') {
      AddToken(TozrXMLTokenKind::CloseTag, Lt + 2, Gt);
    } else if (Gt - Lt > 1 && Text[Gt - 1] == '/') {
      AddToken(TozrXMLTokenKind::EmptyTag, Lt + 1, Gt);
    } else {
      AddToken(TozrXMLTokenKind::OpenTag, Lt + 1, Gt);
    }
    Pos = Gt + 1;
  }
}

void TozrXMLTree::Build() {
  ClearChildren();
  ClearAttributes();
  ClearValue();
  SetName("root");
  TozrXMLNode* Current = this;
  for (size_t I = 0; I < FTokens.size(); ++I) {
    std::string_view Rest = TokenText(I);
    switch (FTokens[I].Kind) {
      case TozrXMLTokenKind::OpenTag:
        Current = AddChild(Current, Rest);
        break;
      case TozrXMLTokenKind::CloseTag:
        // Not compared with the open element's name; surplus close tags
        // stop at the root.
        if (Current != this) Current = Current->Parent();
        break;
      case TozrXMLTokenKind::EmptyTag:
        AddChild(Current, Rest);
        break;
      case TozrXMLTokenKind::Text:
        Current->SetValue(DecodeXMLEntities(Rest), false);
        break;
      case TozrXMLTokenKind::CData:
        Current->SetValue(std::string(Rest), true);
        break;
    }
  }
}

}  // namespace ozr
