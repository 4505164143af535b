#include "ozrXML.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "ozrUTF8.h"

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

// A substring search over one text that remembers the earliest position
// from which a search came up empty: a pattern missing from the rest of the
// document then costs one scan in total, not one per "<".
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

// The character reference ("&#...;" or "&#x...;") that starts at Text[At] ==
// '&': its length with its value in Code, or 0 when there is none. Only a
// short window is searched for the ";", so a value full of bare ampersands
// stays linear: the longest reference is "&#1114111;", and a few leading
// zeros still fit.
size_t ParseCharacterReference(std::string_view Text, size_t At, uint32_t& Code,
                               std::string_view& Body) {
  constexpr size_t kLongestReference = 16;
  size_t Semi = Text.substr(At + 1, kLongestReference).find(';');
  if (Semi == npos) return 0;
  Semi += At + 1;
  Body = Text.substr(At + 1, Semi - At - 1);
  if (Body.size() < 2 || Body[0] != '#') return 0;
  Code = 0;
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
      if (Code > kLargestCodePoint) return 0;
    }
  } else {
    for (size_t I = 1; I < Body.size(); ++I) {
      char C = Body[I];
      if (C < '0' || C > '9') return 0;
      Code = Code * 10 + static_cast<uint32_t>(C - '0');
      if (Code > kLargestCodePoint) return 0;
    }
  }
  return Semi - At + 1;
}

// Decodes the reference that starts at Text[At] == '&'; on success appends
// its character(s) and returns the length of the reference, else 0.
size_t DecodeReference(std::string_view Text, size_t At, std::string& Out) {
  uint32_t Code;
  std::string_view Body;
  const size_t Length = ParseCharacterReference(Text, At, Code, Body);
  if (Length == 0) {
    struct Named {
      std::string_view Name;
      char Char;
    };
    static constexpr Named kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const Named& N : kNamed) {
      if (Body == N.Name) {
        Out += N.Char;
        return Body.size() + 2;
      }
    }
    return 0;
  }
  // A character above U+FFFF that a phone wrote as its UTF-16 surrogate pair,
  // one reference each: the pair is that one character.
  if (IsHighSurrogate(Code) && At + Length < Text.size() && Text[At + Length] == '&') {
    uint32_t Low;
    std::string_view LowBody;
    if (const size_t LowLength = ParseCharacterReference(Text, At + Length, Low, LowBody);
        LowLength != 0 && IsLowSurrogate(Low)) {
      AppendUTF8(Out, JoinSurrogates(Code, Low));
      return Length + LowLength;
    }
  }
  // NUL and lone surrogates are no characters; leave such references as written.
  if (Code == 0 || IsSurrogate(Code)) return 0;
  AppendUTF8(Out, Code);
  return Length;
}

// True when one of the eight bytes is below 14, which the line breaks and
// the tab are (exact for "any", may misplace which).
inline bool HasByteBelow14(uint64_t Word) {
  return ((Word - 0x0E0E0E0E0E0E0E0Eull) & ~Word & 0x8080808080808080ull) != 0;
}

inline bool HasByte(uint64_t Word, char C) {
  uint64_t X = Word ^ (0x0101010101010101ull * static_cast<unsigned char>(C));
  return ((X - 0x0101010101010101ull) & ~X & 0x8080808080808080ull) != 0;
}

// The first C in Text[From, End), or End; eight bytes per step.
size_t FindByte(const char* Text, size_t From, size_t End, char C) {
  while (End - From >= 8) {
    uint64_t Word;
    std::memcpy(&Word, Text + From, 8);
    if (HasByte(Word, C)) break;
    From += 8;
  }
  while (From < End && Text[From] != C) ++From;
  return From;
}

// The first Quote in Text[From, End), or End; Amp tells whether an ampersand
// came before it. Values are scanned eight bytes per step.
size_t FindQuote(const char* Text, size_t From, size_t End, char Quote, bool& Amp) {
  Amp = false;
  while (End - From >= 8) {
    uint64_t Word;
    std::memcpy(&Word, Text + From, 8);
    if (HasByte(Word, Quote) || HasByte(Word, '&')) break;
    From += 8;
  }
  for (; From < End; ++From) {
    if (Text[From] == Quote) return From;
    if (Text[From] == '&') Amp = true;
  }
  return End;
}

inline bool IsQuote(char C) { return C == '"' || C == '\''; }

// The quote that opens the value of the attribute whose "=" is at Eq: the first
// character after it and any blanks, when that is a quote; npos otherwise.
size_t ValueQuoteAfter(std::string_view Text, size_t Eq, size_t End) {
  size_t I = Eq + 1;
  while (I < End && IsBlank(Text[I])) ++I;
  return I < End && IsQuote(Text[I]) ? I : npos;
}

// True when the first ">" after the tag opened at Lt (Gt) lies inside a quoted
// attribute value. One pass over the tag: each quote that opens a value (right
// after "=") is paired with its closing quote before Gt; a stray quote is
// stepped over.
bool GtInsideValue(std::string_view Text, size_t Lt, size_t Gt) {
  const char* T = Text.data();
  size_t I = Lt + 1;
  for (;;) {
    while (Gt - I >= 8) {
      uint64_t Word;
      std::memcpy(&Word, T + I, 8);
      if (HasByte(Word, '"') || HasByte(Word, '\'')) break;
      I += 8;
    }
    while (I < Gt && !IsQuote(T[I])) ++I;
    if (I >= Gt) return false;
    size_t Before = I;
    while (Before > Lt + 1 && IsBlank(T[Before - 1])) --Before;
    if (T[Before - 1] != '=') {
      ++I;
      continue;
    }
    const void* Close = std::memchr(T + I + 1, T[I], Gt - I - 1);
    if (Close == nullptr) return true;
    I = static_cast<const char*>(Close) - T + 1;
  }
}

// Where the tag opened at Lt ends, given the first ">" after it (Gt): a ">"
// inside a quoted attribute value does not end it. A value whose closing
// quote is missing, or comes only after a "<" (the value never closed), is
// no value: then the first ">" ends the tag, as it did before quotes counted.
// Looks no further than the next "<", so the whole read stays linear.
size_t TagEndOutsideQuotes(std::string_view Text, size_t Lt, size_t Gt) {
  const size_t First = Gt;
  const size_t Limit = std::min(Text.find('<', Lt + 1), Text.size());
  if (First > Limit) return First;
  const std::string_view Tag = Text.substr(0, Limit);
  size_t From = Lt + 1;
  for (;;) {
    // Only a quote right after "=" opens a value, so a stray apostrophe or an
    // unescaped quote inside a value cannot start one.
    size_t Open = npos;
    for (size_t Eq = Tag.find('=', From); Eq != npos && Eq < Gt; Eq = Tag.find('=', Eq + 1)) {
      Open = ValueQuoteAfter(Tag, Eq, Limit);
      if (Open != npos) break;
    }
    if (Open == npos || Open > Gt) return Gt;
    const size_t Close = Tag.find(Tag[Open], Open + 1);
    if (Close == npos) return First;
    From = Close + 1;
    if (Gt < From) {
      Gt = Tag.find('>', From);
      if (Gt == npos) return First;
    }
  }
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
// TozrXMLArena: bump allocation in growing chunks, freed all at once.

class TozrXMLArena {
 public:
  void* Allocate(size_t Size, size_t Align) {
    size_t Pad = (Align - (reinterpret_cast<uintptr_t>(FCurrent) & (Align - 1))) & (Align - 1);
    if (Size + Pad > FLeft) {
      NewChunk(Size + Align);
      Pad = (Align - (reinterpret_cast<uintptr_t>(FCurrent) & (Align - 1))) & (Align - 1);
    }
    char* At = FCurrent + Pad;
    FCurrent = At + Size;
    FLeft -= Size + Pad;
    return At;
  }

  char* AllocateChars(size_t Size) { return static_cast<char*>(Allocate(Size, 1)); }

  std::string_view Store(std::string_view Text) {
    if (Text.empty()) return {};
    char* At = AllocateChars(Text.size());
    std::memcpy(At, Text.data(), Text.size());
    return {At, Text.size()};
  }

  TozrXMLNode* NewNode(std::string_view Name) {
    void* At = Allocate(sizeof(TozrXMLNode), alignof(TozrXMLNode));
    return new (At) TozrXMLNode(TozrXMLNode::TArenaTag{}, this, Name);
  }

  void Reset() {
    FChunks.clear();
    FCurrent = nullptr;
    FLeft = 0;
    FNextSize = kFirstChunk;
  }

 private:
  static constexpr size_t kFirstChunk = 4096;
  // Chunks stay below the C library's usual threshold for mapping memory
  // directly, so freed chunks are reused instead of faulted in afresh.
  static constexpr size_t kLargestChunk = size_t(64) << 10;

  void NewChunk(size_t AtLeast) {
    size_t Size = std::max(FNextSize, AtLeast);
    FChunks.emplace_back(new char[Size]);  // left uninitialized: it is written before read
    FCurrent = FChunks.back().get();
    FLeft = Size;
    FNextSize = std::min(FNextSize * 2, kLargestChunk);
  }

  std::vector<std::unique_ptr<char[]>> FChunks;
  char* FCurrent = nullptr;
  size_t FLeft = 0;
  size_t FNextSize = kFirstChunk;
};

namespace {

// Decodes Text into the arena when it holds an ampersand; otherwise the text
// itself is the value (it lives as long as the arena).
std::string_view DecodedStableText(TozrXMLArena& Arena, std::string_view Text, bool HasAmp) {
  if (!HasAmp) return Text;
  std::string Decoded = DecodeXMLEntities(Text);
  return Arena.Store(Decoded);
}

std::string_view DecodedStableText(TozrXMLArena& Arena, std::string_view Text) {
  return DecodedStableText(Arena, Text, Text.find('&') != npos);
}

}  // namespace

// ---------------------------------------------------------------------------
// TozrXMLNode

TozrXMLNode::TozrXMLNode(std::string_view Name)
    : FOwnArena(std::make_unique<TozrXMLArena>()), FArena(FOwnArena.get()) {
  FName = FArena->Store(Name);
}

TozrXMLNode::TozrXMLNode(TArenaTag, TozrXMLArena* Arena, std::string_view Name)
    : FArena(Arena), FName(Name) {}

// Arena nodes are never destroyed one by one: they own nothing but arena
// memory, which goes with their root's arena.
TozrXMLNode::~TozrXMLNode() = default;

void TozrXMLNode::SetName(std::string_view Name) { FName = FArena->Store(Name); }

void TozrXMLNode::SetValue(std::string_view Value, bool IsCData) {
  FValue = FArena->Store(Value);
  FHasValue = true;
  FIsCData = IsCData;
}

void TozrXMLNode::ClearValue() {
  FValue = {};
  FHasValue = false;
  FIsCData = false;
}

TozrXMLNode* TozrXMLNode::FindNode(std::string_view Name) const {
  // Pre-order walk over parent links: no recursion, so deep documents are safe.
  TozrXMLNode* Node = FFirstChild;
  while (Node) {
    if (Node->FName == Name) return Node;
    if (Node->FFirstChild) {
      Node = Node->FFirstChild;
      continue;
    }
    while (Node != this && !Node->FNextSibling) Node = Node->FParent;
    if (Node == this) return nullptr;
    Node = Node->FNextSibling;
  }
  return nullptr;
}

const TozrXMLAttribute* TozrXMLNode::FindAttribute(std::string_view Name) const {
  for (uint32_t I = 0; I < FAttributeCount; ++I)
    if (FAttributes[I].FName == Name) return &FAttributes[I];
  return nullptr;
}

void TozrXMLNode::AddAttribute(std::string_view Name, std::string_view Value) {
  if (FAttributeCount == FAttributeCapacity) {
    uint32_t Capacity = std::max<uint32_t>(4, FAttributeCapacity * 2);
    auto* Grown = static_cast<TozrXMLAttribute*>(
        FArena->Allocate(sizeof(TozrXMLAttribute) * Capacity, alignof(TozrXMLAttribute)));
    for (uint32_t I = 0; I < FAttributeCount; ++I) new (&Grown[I]) TozrXMLAttribute(FAttributes[I]);
    FAttributes = Grown;
    FAttributeCapacity = Capacity;
  }
  TozrXMLAttribute* A = new (&FAttributes[FAttributeCount++]) TozrXMLAttribute();
  A->FName = FArena->Store(Name);
  A->FValue = FArena->Store(Value);
}

void TozrXMLNode::LinkChild(TozrXMLNode* Child) {
  Child->FParent = this;
  if (FLastChild) FLastChild->FNextSibling = Child;
  else FFirstChild = Child;
  FLastChild = Child;
  ++FChildCount;
}

TozrXMLNode* TozrXMLNode::AppendChild(std::string_view Name) {
  TozrXMLNode* Child = FArena->NewNode(FArena->Store(Name));
  LinkChild(Child);
  return Child;
}

void TozrXMLNode::ClearChildren() {
  FFirstChild = FLastChild = nullptr;
  FChildCount = 0;
}

void TozrXMLNode::ClearAttributes() { FAttributeCount = 0; }

void TozrXMLNode::ResetRoot() {
  ClearChildren();
  FAttributes = nullptr;
  FAttributeCount = FAttributeCapacity = 0;
  ClearValue();
  FName = {};
  FArena->Reset();
}

TozrXMLNode* TozrXMLNode::AddChildFromStableText(TozrXMLNode* Parent, std::string_view TagText) {
  TozrXMLArena& Arena = *Parent->FArena;
  size_t Space = 0;
  while (Space < TagText.size() && TagText[Space] != ' ') ++Space;
  if (Space == TagText.size()) Space = npos;
  TozrXMLNode* Node = Arena.NewNode(TagText.substr(0, Space));
  Parent->LinkChild(Node);
  if (Space == npos) return Node;

  // Attributes are collected first so that they take one exact block.
  struct TPair {  // trivial, so the local array costs nothing to set up
    const char* Name;
    size_t NameLength;
    const char* Value;
    size_t ValueLength;
  };
  constexpr size_t kLocal = 16;
  TPair Local[kLocal];
  std::vector<TPair> More;
  uint32_t Count = 0;
  // Inline scans: the distances are a few characters, shorter than what a
  // library search call pays to start.
  const size_t N = TagText.size();
  const char* Text = TagText.data();
  size_t P = Space;
  while (P < N) {
    size_t Eq = FindByte(Text, P, N, '=');
    // The value is quoted with either quote character, the other one being
    // part of it (name='say "hi".txt'). Without a quote right after the "=",
    // the next double quote opens it.
    size_t Open = Eq < N ? ValueQuoteAfter(TagText, Eq, N) : npos;
    if (Open == npos) {
      Open = Eq;
      while (Open < N && Text[Open] != '"') ++Open;
    }
    if (Open >= N) break;
    bool Amp;
    size_t Close = FindQuote(Text, Open + 1, N, Text[Open], Amp);
    if (Close >= N) break;
    std::string_view Name = Trim(TagText.substr(P, Eq - P));
    std::string_view Value = DecodedStableText(Arena, TagText.substr(Open + 1, Close - Open - 1), Amp);
    TPair Pair{Name.data(), Name.size(), Value.data(), Value.size()};
    if (Count < kLocal) {
      Local[Count] = Pair;
    } else {
      if (More.empty()) More.assign(Local, Local + kLocal);
      More.push_back(Pair);
    }
    ++Count;
    P = Close + 1;
  }
  if (Count == 0) return Node;
  const TPair* Pairs = More.empty() ? Local : More.data();
  Node->FAttributes = static_cast<TozrXMLAttribute*>(
      Arena.Allocate(sizeof(TozrXMLAttribute) * Count, alignof(TozrXMLAttribute)));
  for (uint32_t I = 0; I < Count; ++I) {
    TozrXMLAttribute* A = new (&Node->FAttributes[I]) TozrXMLAttribute();
    A->FName = std::string_view(Pairs[I].Name, Pairs[I].NameLength);
    A->FValue = std::string_view(Pairs[I].Value, Pairs[I].ValueLength);
  }
  Node->FAttributeCount = Node->FAttributeCapacity = Count;
  return Node;
}

TozrXMLNode* AddChild(TozrXMLNode* Parent, std::string_view TagText) {
  // The caller's text may not outlive the call: the tree keeps a copy.
  return TozrXMLNode::AddChildFromStableText(Parent, Parent->FArena->Store(TagText));
}

// ---------------------------------------------------------------------------
// TozrXMLTree

TozrXMLTree::TozrXMLTree() : TozrXMLNode(std::string_view()) {}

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
  // About one token per listing entry of a hundred-odd bytes; a guess that
  // saves the early regrowths.
  FTokens.reserve(FText.size() / 96 + 8);
  if (FText.size() >= 3 && FText.compare(0, 3, "\xEF\xBB\xBF") == 0) FText.erase(0, 3);
  // Some phones send their listing as UTF-16 with a byte-order mark, in either
  // order; the reader works on UTF-8. An unpaired surrogate becomes U+FFFD and
  // an odd last byte is dropped.
  if (FText.size() >= 2 && (FText.compare(0, 2, "\xFF\xFE") == 0 || FText.compare(0, 2, "\xFE\xFF") == 0)) {
    const bool BigEndian = FText[0] == '\xFE';
    std::u16string Units((FText.size() - 2) / 2, u'\0');
    for (size_t I = 0; I < Units.size(); ++I) {
      const auto A = static_cast<unsigned char>(FText[2 + 2 * I]);
      const auto B = static_cast<unsigned char>(FText[3 + 2 * I]);
      Units[I] = static_cast<char16_t>(BigEndian ? (A << 8 | B) : (B << 8 | A));
    }
    UTF16ToUTF8(Units, FText, true);
  }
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
// the token. That is what splitting the document into lines, joining them
// with CR LF and turning each CR LF into a space amounts to, in one pass.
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
    // Most text between tags is indentation: step over it by hand.
    while (Pos < N && IsBlank(Text[Pos])) ++Pos;
    if (Pos == N) break;
    size_t Lt = Text[Pos] == '<' ? Pos : Text.find('<', Pos);
    if (Lt == npos) {
      AddToken(TozrXMLTokenKind::Text, Pos, N);
      break;
    }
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

    // Phones do not always escape ">" in names: a quoted value holds it.
    if (GtInsideValue(Text, Lt, Gt)) Gt = TagEndOutsideQuotes(Text, Lt, Gt);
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
  ResetRoot();
  FName = "root";
  TozrXMLNode* Current = this;
  for (size_t I = 0; I < FTokens.size(); ++I) {
    // Token texts live in FText or FExtra, which stay until the next load.
    std::string_view Rest = TokenText(I);
    switch (FTokens[I].Kind) {
      case TozrXMLTokenKind::OpenTag:
        Current = AddChildFromStableText(Current, Rest);
        break;
      case TozrXMLTokenKind::CloseTag:
        // Not compared with the open element's name; surplus close tags
        // stop at the root.
        if (Current != this) Current = Current->FParent;
        break;
      case TozrXMLTokenKind::EmptyTag:
        AddChildFromStableText(Current, Rest);
        break;
      case TozrXMLTokenKind::Text:
        Current->FValue = DecodedStableText(Arena(), Rest);
        Current->FHasValue = true;
        Current->FIsCData = false;
        break;
      case TozrXMLTokenKind::CData:
        Current->FValue = Rest;
        Current->FHasValue = true;
        Current->FIsCData = true;
        break;
    }
  }
}

}  // namespace ozr
