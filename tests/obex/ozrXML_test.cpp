/*
 * Tests a lenient XML reader on the flat list of typed tokens it cuts from a document, on the node
 * tree a load leaves behind, and on AddChild, which turns the text of one tag into a node. The
 * helpers copy tokens, attributes and child names into plain vectors, so an expectation compares a
 * whole list, order and duplicates included. Table-driven tests pin exact results for malformed as
 * well as regular input. The tests share no state: each builds its own trees or nodes, and a tree
 * must be loaded before its tokens or children are read.
 */
#include "ozrXML.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace ozr;

namespace {

std::vector<std::string> TokensOf(const std::string& Document) {
  TozrXMLTree Tree;
  Tree.LoadFromBytes(Document);
  // Returned by value, so the list stays usable once the local tree is destroyed.
  return Tree.Tokens();
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

Attributes AttributesOf(const TozrXMLNode& Node) {
  Attributes Out;
  // Goes by index rather than by name: FindAttribute yields the first of two equal names, so a
  // lookup would hide duplicates.
  for (size_t I = 0; I < Node.AttributeCount(); ++I)
    Out.emplace_back(std::string(Node.Attribute(I).Name()), std::string(Node.Attribute(I).Value()));
  return Out;
}

std::vector<std::string> ChildNames(const TozrXMLNode& Node) {
  std::vector<std::string> Names;
  // Follows the sibling chain until null, so grandchildren are left out and a childless node gives
  // an empty list.
  for (TozrXMLNode* C = Node.FirstChild(); C; C = C->NextSibling()) Names.push_back(std::string(C->Name()));
  return Names;
}

}  // namespace

TEST(XMLTokenizer, CutsDocumentsIntoTypedTokens) {
  struct Case {
    const char* Name;
    std::string Document;
    // Each token is a kind, a colon and the text: OT open tag, ET tag ending in a slash, CT close
    // tag, TX text, CD CDATA. The slash of an ET token stays in its text. Text is trimmed and
    // blank text gives no token, while CDATA keeps its blanks and has line breaks and tabs spelled
    // as a backslash, a letter and a space. In a tag, CR LF becomes one space but LF CR two, so "a
    // CR LF b LF CR c" reads "a b  c".
    std::vector<std::string> Tokens;
  } Cases[] = {
      {"empty element", R"(<folder name="Music" user-perm="RW"/>)",
       {R"(ET:folder name="Music" user-perm="RW"/)"}},
      {"open, text, close", "<a>\r\n  one\ttwo\r\nthree  </a>", {"OT:a", "TX:one two three", "CT:a"}},
      {"line breaks in a tag become spaces", "<a\r\nb=\"1\"\nc=\"2\"\rd=\"3\">",
       {R"(OT:a b="1" c="2" d="3")"}},
      {"CR LF counts once, LF CR twice", "<a\r\nb\n\rc>", {"OT:a b  c"}},
      {"cdata escaped", "<a><![CDATA[x\r\ny\tz\nw]]></a>", {"OT:a", "CD:x\\n y\\t z\\n w", "CT:a"}},
      {"cdata keeps blanks and markup", "<![CDATA[ <b> ]]>", {"CD: <b> "}},
      {"cdata marker in any case", "<![cdata[q]]>", {"CD:q"}},
      {"text before, between and after", " x <a/> y <b/> z ", {"TX:x", "ET:a/", "TX:y", "ET:b/", "TX:z"}},
      {"lone < is passed over", "a < b", {"TX:a", "TX:b"}},
      // Phones do not always escape ">" in names; a quoted value holds it.
      {"> inside a value", R"(<a x="1>2"/><b y='>'>)", {R"(ET:a x="1>2"/)", "OT:b y='>'"}},
      {"> inside a value never closed ends the tag", "<a x=\"1>2/><b/>", {"OT:a x=\"1", "TX:2/>", "ET:b/"}},
      {"quote not after = opens nothing", "<a x=\"it\"s\">b\"/>", {"OT:a x=\"it\"s\"", "TX:b\"/>"}},
      {"close tag without name", "<a></>", {"OT:a", "CT:"}},
      {"tokens keep references as written", "<a x=\"&amp;\">t&lt;</a>",
       {"OT:a x=\"&amp;\"", "TX:t&lt;", "CT:a"}},
      {"byte-order mark dropped", "\xEF\xBB\xBF<r/>", {"ET:r/"}},
      {"blank document", " \r\n\t \n", {}},
      // Markup that is no element gives no token.
      {"declaration, doctype, comment",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\"\n"
       "  [ <!ATTLIST folder mem-type CDATA #IMPLIED>\n    <!ATTLIST folder label CDATA #IMPLIED> ]>\n"
       "<!-- a comment with > and <tags/> -->\n<r/>",
       {"ET:r/"}},
      {"doctype with quotes and comment in subset",
       "<!DOCTYPE x [ <!ENTITY e \"]>\"> <!-- ]> --> <!ATTLIST y z CDATA '>'> ]><r/>", {"ET:r/"}},
      {"processing instruction", "<a/><?pi some > data?><b/>", {"ET:a/", "ET:b/"}},
      {"comment between elements", "<a/><!----><!-- x --><b/>", {"ET:a/", "ET:b/"}},
      // Cases the format leaves open.
      {"empty tag names nothing", "<><a>< ></a>", {"OT:a", "CT:a"}},
      {"cdata never closed takes the rest", "<a><![CDATA[abc <b/>", {"OT:a", "CD:abc <b/>"}},
      {"comment never closed ends at the first >", "<!-- x > <r/>", {"ET:r/"}},
      {"pi never closed ends at the first >", "<?xml version=\"1.0\" > <r/>", {"ET:r/"}},
      {"doctype never closed ends at the first >", "<!DOCTYPE x [ <!ATTLIST a b CDATA #IMPLIED> <r/>",
       {"ET:r/"}},
      {"markup without any >", "<a/><!-- x", {"ET:a/", "TX:!-- x"}},
  };
  // A non-fatal check, so one failing row, labelled by its name, does not hide the rows after it.
  for (const Case& C : Cases) EXPECT_EQ(TokensOf(C.Document), C.Tokens) << C.Name;
}

TEST(XMLAddChild, CutsNameAndAttributesFromTagText) {
  struct Case {
    // Tag text comes without angle brackets, in the form a token has after its kind prefix.
    const char* TagText;
    // A slash directly after a bare name stays part of the name, as in "file/". Once a space or an
    // attribute comes between, it is dropped, so the same empty element can be named "file/" or
    // "file". Lookups in later tests depend on this.
    std::string Name;
    // Values are decoded in a single pass, so "&amp;amp;" gives "&amp;" and not "&". A surrogate
    // pair combines into one character: D83D and DE00 give 10000 + 3D * 400 + 200 = 1F600 in hex,
    // the same as decimal 128512. Lone or reversed surrogates, zero, numbers above 10FFFF and
    // unknown names stay as written. An unquoted or unclosed value yields no attribute.
    Attributes Attrs;
  } Cases[] = {
      {R"(folder name="Music" user-perm="RW")", "folder", {{"name", "Music"}, {"user-perm", "RW"}}},
      {"file/", "file/", {}},
      {R"(file name="a" /)", "file", {{"name", "a"}}},
      {R"(file name="a"/)", "file", {{"name", "a"}}},
      {R"(a  x = "1"  y="")", "a", {{"x", "1"}, {"y", ""}}},
      {R"(a x="1" x="2")", "a", {{"x", "1"}, {"x", "2"}}},
      // Either quote delimits a value; the other one is part of it.
      {R"(file name='a' size="5")", "file", {{"name", "a"}, {"size", "5"}}},
      {R"(file name='say "hi".txt' size = '3')", "file", {{"name", "say \"hi\".txt"}, {"size", "3"}}},
      {R"(file name="it's.txt")", "file", {{"name", "it's.txt"}}},
      {R"(file name="a>b.txt")", "file", {{"name", "a>b.txt"}}},
      // A name without "=" joins the next attribute's name.
      {R"(file hidden name="x")", "file", {{"hidden name", "x"}}},
      {R"(a x="1)", "a", {}},
      {R"(a x=1)", "a", {}},
      {R"(a ="v")", "a", {{"", "v"}}},
      {R"(a x="a=b")", "a", {{"x", "a=b"}}},
      // Entities and character references are decoded in values.
      {R"(file name="Tom &amp; Jerry.mp3")", "file", {{"name", "Tom & Jerry.mp3"}}},
      {R"(file name="A & B;C&D.txt")", "file", {{"name", "A & B;C&D.txt"}}},
      {R"(a v="&lt;&gt;&quot;&apos;&amp;amp;")", "a", {{"v", "<>\"'&amp;"}}},
      {R"(a v="&#233;&#xE9;&#x20AC;&#128512;&#65;")", "a", {{"v", "\xC3\xA9\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "A"}}},
      // A character above U+FFFF written as its surrogate pair, one reference each.
      {R"(a v="&#xD83D;&#xDE00;&#55357;&#56832;")", "a", {{"v", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}}},
      {R"(a v="&#xDE00;&#xD83D;&#xD83D;x")", "a", {{"v", "&#xDE00;&#xD83D;&#xD83D;x"}}},
      {R"(a v="&#0;&#xD800;&#x110000;&#;&#x;&#X41;&bogus;&amp &#12a;")", "a",
       {{"v", "&#0;&#xD800;&#x110000;&#;&#x;&#X41;&bogus;&amp &#12a;"}}},
  };
  for (const Case& C : Cases) {
    // A fresh parent for each row keeps the child count at exactly one.
    TozrXMLNode Parent("p");
    TozrXMLNode* Node = AddChild(&Parent, C.TagText);
    ASSERT_EQ(Parent.ChildCount(), 1u);
    EXPECT_EQ(Parent.FirstChild(), Node);
    EXPECT_EQ(Node->Parent(), &Parent);
    EXPECT_EQ(Node->Name(), C.Name) << C.TagText;
    EXPECT_EQ(AttributesOf(*Node), C.Attrs) << C.TagText;
    EXPECT_FALSE(Node->HasValue());
  }
}

TEST(XMLTree, BuildsElementsBeneathRootAndStepsOverNonElements) {
  TozrXMLTree Tree;
  // The root has an empty name until the first load, which sets it to "root".
  EXPECT_EQ(Tree.Name(), "");
  Tree.LoadFromBytes(
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\" [\r\n"
      "  <!ATTLIST folder mem-type CDATA #IMPLIED>\r\n]>\r\n"
      "<folder-listing version=\"1.0\">\r\n"
      "  <parent-folder/>\r\n"
      "  <folder name=\"A\"/>\r\n"
      "  <!-- the entries below must stay siblings -->\r\n"
      "  <file name=\"B\"/>\r\n"
      "  <file name=\"C\"></file>\r\n"
      "</folder-listing>\r\n");
  EXPECT_EQ(Tree.Name(), "root");
  EXPECT_EQ(Tree.Parent(), nullptr);
  // The declaration, the doctype with its subset and the blanks between elements must add no child
  // to the root.
  ASSERT_EQ(ChildNames(Tree), std::vector<std::string>{"folder-listing"});
  TozrXMLNode* Listing = Tree.FindNode("folder-listing");
  ASSERT_NE(Listing, nullptr);
  EXPECT_EQ(AttributesOf(*Listing), (Attributes{{"version", "1.0"}}));
  // An empty element must not become the parent of what follows, and neither it nor the comment
  // may change the nesting level. "parent-folder/" keeps its slash because it has no attributes.
  EXPECT_EQ(ChildNames(*Listing), (std::vector<std::string>{"parent-folder/", "folder", "file", "file"}));
  EXPECT_EQ(Listing->NextSibling(), nullptr);
  EXPECT_EQ(Tree.NextSibling(), nullptr);
  EXPECT_EQ(Tree.FindNode("Folder-Listing"), nullptr);  // names compare exactly
}

TEST(XMLTree, TextValues) {
  struct Case {
    const char* Name;
    std::string Document;
    // Kept apart from the value because an element without content also reports an empty string.
    bool HasValue;
    // References are decoded in text but not in CDATA, where "&amp;" stays as written. A later
    // segment replaces an earlier one instead of being appended, so "one", "two", "three" around
    // child elements leaves "three".
    std::string Value;
    // Describes the segment that set the value last, not whether CDATA occurred anywhere in the
    // element.
    bool IsCData;
  } Cases[] = {
      {"no content", "<a></a>", false, "", false},
      {"text", "<a> x &amp; y &lt;&#33; </a>", true, "x & y <!", false},
      {"last text segment wins", "<a>one<b/>two<c/>three</a>", true, "three", false},
      {"cdata", "<a><![CDATA[1 &amp;\r\n2]]></a>", true, "1 &amp;\\n 2", true},
      {"text after cdata clears the flag", "<a><![CDATA[x]]>y</a>", true, "y", false},
  };
  for (const Case& C : Cases) {
    TozrXMLTree Tree;
    Tree.LoadFromBytes(C.Document);
    const TozrXMLNode* A = Tree.FindNode("a");
    ASSERT_NE(A, nullptr) << C.Name;
    EXPECT_EQ(A->HasValue(), C.HasValue) << C.Name;
    EXPECT_EQ(A->Value(), C.Value) << C.Name;
    EXPECT_EQ(A->IsCData(), C.IsCData) << C.Name;
  }
}

TEST(XMLTree, CloseTagsAreNotMatchedAndStopAtRoot) {
  TozrXMLTree Tree;
  // A close tag goes up one level whatever its name. The first two find the root and do nothing;
  // "zzz" closes b, so "c/" becomes a child of a; the next closes a, and the two left over stay at
  // the root, where "d/" is added.
  Tree.LoadFromBytes("</x></y><a><b></zzz><c/></a></a></a><d/>");
  EXPECT_EQ(ChildNames(Tree), (std::vector<std::string>{"a", "d/"}));
  const TozrXMLNode* A = Tree.FindNode("a");
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(ChildNames(*A), (std::vector<std::string>{"b", "c/"}));
}

TEST(XMLTree, FindNodeSearchesDepthFirstBelowTheNode) {
  TozrXMLTree Tree;
  // The x elements carry attributes and y is written as an open and close pair, so their names
  // have no trailing slash and can be found as "x" and "y". Depth-first order reaches id 1, then
  // the 3 inside it, before 2.
  Tree.LoadFromBytes(R"(<r><a><x id="1"><x id="3"/></x></a><x id="2"/><y></y></r>)");
  TozrXMLNode* X = Tree.FindNode("x");
  ASSERT_NE(X, nullptr);
  EXPECT_EQ(X->FindAttribute("id")->Value(), "1");
  // The node itself is not compared.
  EXPECT_EQ(X->FindNode("x")->FindAttribute("id")->Value(), "3");
  EXPECT_EQ(Tree.FindNode("y")->Name(), "y");
  EXPECT_EQ(Tree.FindNode("y")->FindNode("y"), nullptr);  // a leaf
  EXPECT_EQ(Tree.FindNode("missing"), nullptr);
  EXPECT_EQ(X->FindAttribute("ID"), nullptr);
  EXPECT_EQ(X->NextSibling(), nullptr);
  // Id 1 is the only child of a, so the next x is reached through the parent's sibling.
  EXPECT_EQ(X->Parent()->NextSibling()->FindAttribute("id")->Value(), "2");
}

TEST(XMLTree, LoadReplacesContentAndReadsFromStreamPosition) {
  TozrXMLTree Tree;
  Tree.LoadFromBytes("<old a=\"1\"/>text");
  // Gives the root an attribute of its own, next to the child and text from the first load, so the
  // checks below show that a reload clears all three.
  Tree.AddAttribute("k", "v");
  std::istringstream Stream("skip this<new/>");
  // "skip this" is nine characters, so reading starts exactly at the tag. Starting at 0 would add
  // a text token.
  Stream.seekg(9);
  Tree.LoadFromStream(Stream);
  EXPECT_EQ(ChildNames(Tree), std::vector<std::string>{"new/"});
  EXPECT_EQ(Tree.AttributeCount(), 0u);
  EXPECT_FALSE(Tree.HasValue());
  EXPECT_EQ(Tree.Tokens(), std::vector<std::string>{"ET:new/"});

  // A null pointer with length zero is accepted as an empty document and also discards the earlier
  // content.
  Tree.LoadFromBytes(nullptr, 0);
  EXPECT_EQ(Tree.Name(), "root");
  EXPECT_EQ(Tree.ChildCount(), 0u);
  EXPECT_EQ(Tree.TokenCount(), 0u);
}

TEST(XMLTree, NodeEditing) {
  TozrXMLNode Node("n");
  Node.AddAttribute("a", "1");
  Node.AddAttribute("a", "2");
  EXPECT_EQ(Node.FindAttribute("a")->Value(), "1");
  // Names and values are temporaries gone after each call, and the count is high enough to make
  // storage grow, so the checks below catch entries that were not copied or were lost on growth.
  for (int I = 0; I < 40; ++I) Node.AddAttribute("k" + std::to_string(I), std::string(30, 'a' + I % 26));
  ASSERT_EQ(Node.AttributeCount(), 42u);
  // Two attributes came first, so k39 sits at index 41; its value repeats 'a' + 13, the letter n.
  EXPECT_EQ(Node.Attribute(41).Name(), "k39");
  EXPECT_EQ(Node.Attribute(41).Value(), std::string(30, 'a' + 39 % 26));
  EXPECT_EQ(Node.Attribute(1).Value(), "2");
  Node.SetValue(std::string("temporary text"), true);
  EXPECT_EQ(Node.Value(), "temporary text");
  EXPECT_TRUE(Node.IsCData());
  TozrXMLNode* C1 = Node.AppendChild(std::string("c1"));
  {
    std::string Tag = "g x=\"&lt;1&gt;\"";
    AddChild(C1, Tag);
    Tag.assign(Tag.size(), '#');  // the tree keeps its own copy
  }
  EXPECT_EQ(Node.FindNode("g")->FindAttribute("x")->Value(), "<1>");
  TozrXMLNode* C2 = Node.AppendChild("c2");
  EXPECT_EQ(Node.ChildCount(), 2u);
  // C1 was obtained before the second append and must still be valid after it.
  EXPECT_EQ(C1->NextSibling(), C2);
  EXPECT_EQ(Node.FindNode("g")->Parent(), C1);
  // C1 and C2 point to children removed here, so neither is used from this point on.
  Node.ClearChildren();
  Node.ClearAttributes();
  EXPECT_EQ(Node.FirstChild(), nullptr);
  EXPECT_EQ(Node.FindAttribute("a"), nullptr);
  EXPECT_EQ(Node.NextSibling(), nullptr);
  // A cleared node must accept new attributes, counting from zero again.
  Node.AddAttribute("b", "3");
  EXPECT_EQ(Node.AttributeCount(), 1u);
  EXPECT_EQ(Node.FindAttribute("b")->Value(), "3");
}

TEST(XMLAddChild, ManyAttributes) {
  std::string Tag = "many";
  for (int I = 0; I < 40; ++I) Tag += " a" + std::to_string(I) + "=\"" + std::to_string(I * I) + "\"";
  TozrXMLTree Tree;
  // The slash follows the last quote directly and must not turn up as an extra attribute or in a
  // value.
  Tree.LoadFromBytes("<" + Tag + "/>");
  const TozrXMLNode* Node = Tree.FirstChild();
  ASSERT_NE(Node, nullptr);
  ASSERT_EQ(Node->AttributeCount(), 40u);
  for (size_t I = 0; I < 40; ++I) {
    EXPECT_EQ(Node->Attribute(I).Name(), "a" + std::to_string(I));
    EXPECT_EQ(Node->Attribute(I).Value(), std::to_string(I * I));
  }
}

TEST(XMLTree, DeepNestingNeedsNoRecursion) {
  std::string Document;
  // The elements are left open, so each nests in the one before and b ends up below 300,000
  // levels. One stack frame per level could exhaust the stack.
  for (int I = 0; I < 300000; ++I) Document += "<a>";
  Document += "<b x=\"1\"/>";
  auto Tree = std::make_unique<TozrXMLTree>();
  Tree->LoadFromBytes(Document);
  ASSERT_NE(Tree->FindNode("b"), nullptr);
  // A name that does not occur forces the search through the whole depth and back up.
  EXPECT_EQ(Tree->FindNode("c"), nullptr);
  // Explicit reset makes destruction a step of its own; it too must manage without a call per
  // level.
  Tree.reset();  // frees 300,000 levels
}

TEST(XMLTree, OddInputFinishesInBounds) {
  // Each of these once had no defined outcome; all must finish cleanly
  // (run under AddressSanitizer as well).
  const std::string Documents[] = {
      "<", ">", "<>", "</", "</>", "<!", "<!-", "<!--", "<!-->", "<?", "<?>", "<![CDATA[", "<![CDATA[]",
      "<![CDATA[]]", "<![cdata", "<!DOCTYPE [", "<!DOCTYPE [<!-- ", "<!DOCTYPE \"", "<a b=\"", "<a b=\">",
      "<a b=\"c\"", "&", "&#", "&#x", std::string("<a>\0</a>", 8), "<a\tb=\"\t\"/>", "<a b=\"&#x10FFFF;\"/>",
  };
  // The document with an embedded zero byte is built with an explicit length of 8; without it the
  // string would end after the first tag.
  for (const std::string& D : Documents) {
    TozrXMLTree Tree;
    Tree.LoadFromBytes(D);
    // Only the root name is checked, because the point is that the load returns; the tokens and
    // nodes these inputs produce are left unpinned here.
    EXPECT_EQ(Tree.Name(), "root") << D;
  }
}
