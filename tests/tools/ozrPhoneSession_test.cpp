// The phone server's protocol, driven in process with raw request bytes.
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <sys/stat.h>

#include <set>

#include "ozrPhoneListing.h"
#include "ozrPhoneTestClient.h"

namespace ozr {
namespace {

using namespace phonetest;

// Fixture for tests that drive one phone session in process. SetUp builds a small folder tree and
// the driver D over it. A test sends request bytes through D, or through a driver of its own, then
// checks the response code and what is really on disk. Tests that need other options change
// Options first and build a new TDriver from them, because D already exists by then.
class PhoneSession : public ::testing::Test {
 protected:
  // The tree the tests count on: a.txt with five bytes, Sub holding b.txt and the empty folder
  // Inner, and the empty folder Empty. Several tests compare complete name sets, so an entry added
  // here must be added to their expectations too.
  void SetUp() override {
    Options.Root = Tree.Root().string();
    // The callback captures this and appends to Lines, so a driver built from Options must not log
    // after the fixture is gone.
    Options.Log = [this](const std::string& L) { Lines.push_back(L); };
    TTempTree::Write(Tree.Root() / "a.txt", "alpha");
    fs::create_directories(Tree.Root() / "Sub" / "Inner");
    TTempTree::Write(Tree.Root() / "Sub" / "b.txt", "beta");
    fs::create_directories(Tree.Root() / "Empty");
    D = std::make_unique<TDriver>(Options);
  }
  // Reads the directory itself rather than asking the server, so hidden names and leftovers that a
  // listing would leave out are seen as well.
  std::set<std::string> DiskNames(const fs::path& P) {
    std::set<std::string> N;
    for (auto& E : fs::directory_iterator(P)) N.insert(E.path().filename().string());
    return N;
  }
  // The names of a listing, parsed as XML; fails the test when it is not well-formed.
  std::vector<std::string> ListingNames(const std::string& Xml, bool* HasParent = nullptr) {
    pugi::xml_document Doc;
    // parse_doctype keeps the DOCTYPE as a node of its own in the document, which is why the root
    // element is then looked up by name rather than taken as the first child.
    auto Result = Doc.load_buffer(Xml.data(), Xml.size(), pugi::parse_default | pugi::parse_doctype);
    EXPECT_TRUE(Result) << Result.description() << "\n" << Xml;
    std::vector<std::string> Names;
    auto Root = Doc.child("folder-listing");
    EXPECT_STREQ(Root.attribute("version").value(), "1.0");
    // Reported apart from the names, because the parent-folder element stands for the way up and
    // is skipped in the loop below.
    if (HasParent) *HasParent = Root.child("parent-folder") != nullptr;
    for (auto N : Root.children()) {
      if (std::string(N.name()) == "parent-folder") continue;
      Names.push_back(N.attribute("name").value());
    }
    return Names;
  }
  // Asks for the current folder, as no name is given. A wrong code is recorded as a failure but
  // does not stop the test; the caller still gets whatever body arrived.
  std::string Listing(uint8_t ExpectCode = OBEX_RSP_SUCCESS) {
    std::string Xml;
    EXPECT_EQ(D->Get(ListingRequest(), Xml), ExpectCode);
    return Xml;
  }

  // Members are destroyed in reverse order, so D goes first, while Lines can still take log lines
  // and the tree its session works in still exists. Keep D last.
  TTempTree Tree;
  TozrPhoneOptions Options;
  std::vector<std::string> Lines;
  std::unique_ptr<TDriver> D;
};

TEST_F(PhoneSession, ConnectToFolderBrowsingGivesWhoConnectionIdAndMaxPacket) {
  // The server's limit is set below the 8192 the client announces, so the two cannot be confused:
  // the response has to carry the server's own 4000.
  Options.MaxPacket = 4000;
  TDriver Small(Options);
  TResponse R = Small.Connect(true, 8192);
  ASSERT_EQ(R.Code, OBEX_RSP_SUCCESS);
  // 3 bytes of opcode and length, 4 of CONNECT fields, 5 for the Connection Id (one id byte and a
  // four-byte value) and 19 for Who (id, two length bytes, 16 bytes of UUID) make 31.
  ASSERT_EQ(R.Packet.size(), 31u);  // frame, fields, Connection Id, Who
  EXPECT_EQ(R.Packet[3], 0x10);
  EXPECT_EQ(R.Packet[4], 0x00);
  // The maximum packet length is big-endian: 4000 is 0x0FA0, so byte 5 holds 0x0F and byte 6 holds
  // 0xA0.
  EXPECT_EQ((R.Packet[5] << 8) | R.Packet[6], 4000);
  // The vector compares order as well as presence: the Connection Id has to come before Who.
  EXPECT_EQ(R.Ids, (std::vector<uint8_t>{OBEX_HDR_CONNECTION_ID, OBEX_HDR_WHO}));
  EXPECT_NE(R.Quantity(OBEX_HDR_CONNECTION_ID), 0u);
  EXPECT_EQ(R.Headers[OBEX_HDR_WHO],
            TozrBytes(PhoneFolderBrowsingTarget, PhoneFolderBrowsingTarget + 16));

  // Requests carrying that id are served; another id is not.
  uint32_t Id = R.Quantity(OBEX_HDR_CONNECTION_ID);
  TozrOBEXPacketWriter Good(OBEX_OP_SETPATH, std::array<uint8_t, 2>{2, 0});
  Good.FourBytes(OBEX_HDR_CONNECTION_ID, Id);
  AddName(Good, "Sub");
  EXPECT_EQ(Small.Code(Finish(Good)), OBEX_RSP_SUCCESS);
  // Flags 3 without a name means one level up, which would succeed here because the request before
  // entered Sub. The refusal can therefore come from nothing but the wrong id.
  TozrOBEXPacketWriter Bad(OBEX_OP_SETPATH, std::array<uint8_t, 2>{3, 0});
  Bad.FourBytes(OBEX_HDR_CONNECTION_ID, Id + 1);
  EXPECT_EQ(Small.Code(Finish(Bad)), OBEX_RSP_SERVICE_UNAVAILABLE);
  // A second session gets another id.
  TDriver Other(Options);
  EXPECT_NE(Other.Connect().Quantity(OBEX_HDR_CONNECTION_ID), Id);
}

TEST_F(PhoneSession, ObjectPushSessionRefusesBrowsingButTakesObjects) {
  // Connecting without a target selects Object Push. Such a session may store objects but not
  // move, list or delete, and a.txt is checked on disk to show that the refused delete did
  // nothing.
  TResponse R = D->Connect(false);
  ASSERT_EQ(R.Code, OBEX_RSP_SUCCESS);
  EXPECT_TRUE(R.Ids.empty());  // no Who, no Connection Id
  EXPECT_EQ(D->Code(SetPathRequest(2, "Sub")), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(D->Code(ListingRequest()), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(D->Code(DeleteRequest("a.txt")), OBEX_RSP_FORBIDDEN);
  EXPECT_TRUE(fs::exists(Tree.Root() / "a.txt"));
  // No Inbox is set in this test, so the pushed object lands in the root folder.
  EXPECT_EQ(D->Put("card.vcf", "BEGIN:VCARD"), OBEX_RSP_SUCCESS);
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "card.vcf"), "BEGIN:VCARD");
}

// A phone's Object Push service has no folders to browse.
TEST_F(PhoneSession, APushOnlyServerRefusesFolderBrowsing) {
  Options.PushOnly = true;
  TDriver Push(Options);
  EXPECT_EQ(Push.Connect().Code, OBEX_RSP_SERVICE_UNAVAILABLE);
  // The refused CONNECT before this does not end the session: the same driver may connect again
  // without a target and then push.
  ASSERT_EQ(Push.Connect(false).Code, OBEX_RSP_SUCCESS);
  EXPECT_EQ(Push.Put("card.vcf", "BEGIN:VCARD"), OBEX_RSP_SUCCESS);
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "card.vcf"), "BEGIN:VCARD");
}

// The inbox's rules, one row each: what a push stores, and under which name.
TEST_F(PhoneSession, InboxStoresPushesUnderSafeNewNamesWithinTheLargestObject) {
  const fs::path Inbox = Tree.Base / "inbox";
  fs::create_directories(Inbox / "Folder");
  TTempTree::Write(Inbox / "photo.jpg", "old photo");
  TTempTree::Write(Inbox / "song.mp3", "old song");
  // With "song.mp3" and "song (1).mp3" both taken, the next push of that name has to find number
  // 2, not just add a first suffix.
  TTempTree::Write(Inbox / "song (1).mp3", "old song 1");
  Options.Inbox = Inbox.string();
  // Ten bytes is the largest object that is still stored: "0123456789" fits exactly, and the same
  // text with an "A" added is one byte too long.
  Options.MaxObject = 10;
  const std::string Long(300, 'a');
  // One push and its outcome. The rows share one session and one inbox and files stay from row to
  // row, so two rows must not store under the same name, or the later one would be numbered. The
  // long name shows the limit: 251 letters plus ".jpg" make 255 bytes, shortened before the
  // extension so that the file type survives.
  struct TCase {
    const char* What;
    std::optional<std::string> Name;  // nullopt: no Name header
    std::string Data;
    // False leaves the Length header out. Then the size limit can be applied only by counting the
    // data as they arrive, which is what the last row checks.
    bool WithLength;
    uint8_t Code;
    std::string Stored;  // empty: nothing stored
  } Cases[] = {
      {"a new name", "new.txt", "new", true, OBEX_RSP_SUCCESS, "new.txt"},
      {"an empty object", "empty.txt", "", true, OBEX_RSP_SUCCESS, "empty.txt"},
      {"exactly the largest", "ten.bin", "0123456789", true, OBEX_RSP_SUCCESS, "ten.bin"},
      {"a taken name is numbered", "photo.jpg", "new photo", true, OBEX_RSP_SUCCESS, "photo (1).jpg"},
      {"the next free number", "song.mp3", "new song", false, OBEX_RSP_SUCCESS, "song (2).mp3"},
      {"a folder's name", "Folder", "f", true, OBEX_RSP_SUCCESS, "Folder (1)"},
      {"a path leading out", "../../outside/secret.txt", "s", true, OBEX_RSP_SUCCESS, "secret.txt"},
      {"a Windows path", "C:\\Users\\me\\card.vcf", "v", true, OBEX_RSP_SUCCESS, "card.vcf"},
      {"a hidden name", ".profile", "p", true, OBEX_RSP_SUCCESS, "profile"},
      {"control characters", "a\tb\x7F.txt", "c", true, OBEX_RSP_SUCCESS, "a_b_.txt"},
      {"a name too long", Long + ".jpg", "l", true, OBEX_RSP_SUCCESS, std::string(251, 'a') + ".jpg"},
      {"no Name", std::nullopt, "x", true, OBEX_RSP_BAD_REQUEST, ""},
      {"an empty Name", "", "x", true, OBEX_RSP_BAD_REQUEST, ""},
      {"only dots", "..", "x", true, OBEX_RSP_BAD_REQUEST, ""},
      {"only a folder", "dir/", "x", true, OBEX_RSP_BAD_REQUEST, ""},
      {"a Length above the largest", "big.bin", "0123456789A", true, OBEX_RSP_ENTITY_TOO_LARGE, ""},
      {"data above the largest", "big.bin", "0123456789A", false, OBEX_RSP_ENTITY_TOO_LARGE, ""},
  };
  TDriver Push(Options);
  ASSERT_EQ(Push.Connect(false).Code, OBEX_RSP_SUCCESS);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    // Taken before the push, then extended by the one file the row should add. When nothing should
    // be stored, it stays as it is, so a leftover temporary file or a changed older file fails the
    // comparison as well.
    auto Expected = Tree.Snapshot();
    if (!C.Stored.empty()) Expected["inbox/" + C.Stored] = "file:" + C.Data;
    uint8_t Code;
    if (C.Name) {
      Code = Push.Put(*C.Name, C.Data, C.WithLength, 4);
    } else {
      // A push without a Name is refused on its opening packet, so one request is enough and no
      // body follows.
      Code = Push.Code(PutOpenRequest(std::nullopt, static_cast<uint32_t>(C.Data.size())));
    }
    EXPECT_EQ(Code, C.Code);
    // Holds for refused rows too: a push that fails halfway must not leave a transfer open, or the
    // next row would start inside it.
    EXPECT_FALSE(Push.Session().Transferring());
    EXPECT_EQ(Tree.Snapshot(), Expected);  // the root, the outside and older files unchanged
  }
  // A File Transfer session on the same server still stores into its folder, replacing.
  ASSERT_EQ(D->Connect().Code, OBEX_RSP_SUCCESS);
  // Unlike the inbox, which would number a taken name, a browsing session writes over the existing
  // a.txt.
  EXPECT_EQ(D->Put("a.txt", "replaced"), OBEX_RSP_SUCCESS);
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "a.txt"), "replaced");
}

// However a push is cut off, nothing of it is left in the inbox.
TEST_F(PhoneSession, APushCutOffLeavesNoPartialFile) {
  // No Inbox is set here, so a finished push would land in the root. The snapshot covers that
  // folder, and a remaining temporary file would show in it as well.
  const auto Before = Tree.Snapshot();
  const uint8_t Half[] = {'h', 'a', 'l', 'f'};
  // The ways an upload can stop: the link closes, the client aborts, disconnects or connects anew,
  // or the byte stream can no longer be followed.
  enum { eClose, eAbort, eDisconnect, eConnect, eMalformed } Ends[] = {eClose, eAbort, eDisconnect, eConnect,
                                                                       eMalformed};
  for (auto End : Ends) {
    SCOPED_TRACE(End);
    TDriver Push(Options);
    ASSERT_EQ(Push.Connect(false).Code, OBEX_RSP_SUCCESS);
    // The opening packet promises 100 bytes and the next brings four, so the upload is certainly
    // still open when it is cut off. The two ASSERTs make sure of that, since otherwise the checks
    // below would prove nothing.
    ASSERT_EQ(Push.Code(PutOpenRequest("cut.bin", 100)), OBEX_RSP_CONTINUE);
    ASSERT_EQ(Push.Code(PutBodyRequest(TozrByteSpan(Half), false)), OBEX_RSP_CONTINUE);
    if (End == eClose) Push.Session().Close();
    if (End == eAbort) Push.Code(BareRequest(OBEX_OP_ABORT));
    if (End == eDisconnect) Push.Code(BareRequest(OBEX_OP_DISCONNECT));
    if (End == eConnect) Push.Connect(false);
    if (End == eMalformed) Push.Code(TozrBytes{OBEX_OP_PUT, 0x00, 0x02});  // no way to the next packet
    EXPECT_FALSE(Push.Session().Transferring());
    EXPECT_EQ(Tree.Snapshot(), Before);
  }
}

TEST_F(PhoneSession, RefusesRequestsBeforeConnectAndUnknownTargetsAndOpcodes) {
  // A session that has not connected may not browse, so these get Forbidden although both requests
  // are well formed.
  EXPECT_EQ(D->Code(ListingRequest()), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(D->Code(DeleteRequest("a.txt")), OBEX_RSP_FORBIDDEN);
  TozrOBEXConnectFields F;
  F.MaxPacketSize = 1000;
  // Built by hand because the Target is one the server does not offer. It is refused as
  // unavailable, and the session can still connect properly right after.
  TozrOBEXPacketWriter W(OBEX_OP_CONNECT, EncodeOBEXConnectFields(F));
  const uint8_t Sync[] = {'I', 'R', 'M', 'C', '-', 'S', 'Y', 'N', 'C'};
  W.Bytes(OBEX_HDR_TARGET, Sync);
  EXPECT_EQ(D->Send(Finish(W), true).Code, OBEX_RSP_SERVICE_UNAVAILABLE);
  ASSERT_EQ(D->Connect().Code, OBEX_RSP_SUCCESS);
  // Opcodes the server does not handle are answered as not implemented and do not end the session:
  // the DISCONNECT below is still served.
  for (uint8_t Op : {0x04, 0x06, 0x86, 0x87, 0x10, 0x7F}) {
    EXPECT_EQ(D->Code(BareRequest(Op)), OBEX_RSP_NOT_IMPLEMENTED) << int(Op);
  }
  EXPECT_EQ(D->Code(BareRequest(OBEX_OP_DISCONNECT)), OBEX_RSP_SUCCESS);
  // A DISCONNECT is answered first and then ends the session, so both the success code and Ended()
  // are checked.
  EXPECT_TRUE(D->Session().Ended());
  EXPECT_TRUE(fs::exists(Tree.Root() / "a.txt"));
}

TEST_F(PhoneSession, SetPathMovesAsAPhoneDoes) {
  ASSERT_EQ(D->Connect().Code, OBEX_RSP_SUCCESS);
  fs::create_symlink(Tree.Outside(), Tree.Root() / "out");
  // One SETPATH and its outcome. The rows form one walk through a single session, so each starts
  // in the folder the previous row left, and moving or removing a row changes what the later ones
  // mean. In Flags, 0x01 goes up one level first and 0x02 forbids creating a missing folder. For
  // example, 0x03 with "Empty" from Sub goes up to the root and then into Empty.
  struct Case {
    uint8_t Flags;
    std::optional<std::string> Name;
    uint8_t Code;
    std::vector<std::string> Path;  // the folder afterwards, from the root
  } Cases[] = {
      {0x03, std::nullopt, OBEX_RSP_NOT_FOUND, {}},            // parent of the root
      {0x02, "Missing", OBEX_RSP_NOT_FOUND, {}},
      {0x02, "a.txt", OBEX_RSP_NOT_FOUND, {}},                 // a file is no folder
      {0x02, "out", OBEX_RSP_FORBIDDEN, {}},                   // a link is not followed
      {0x00, "a.txt", OBEX_RSP_FORBIDDEN, {}},                 // cannot create over a file
      {0x02, std::nullopt, OBEX_RSP_BAD_REQUEST, {}},          // entering needs a name
      {0x02, "Sub", OBEX_RSP_SUCCESS, {"Sub"}},
      {0x02, "Inner", OBEX_RSP_SUCCESS, {"Sub", "Inner"}},
      {0x03, std::nullopt, OBEX_RSP_SUCCESS, {"Sub"}},
      {0x03, "Empty", OBEX_RSP_SUCCESS, {"Empty"}},            // up, then into Empty
      {0x03, "Nope", OBEX_RSP_NOT_FOUND, {"Empty"}},           // a failed move moves nothing
      {0x02, "", OBEX_RSP_SUCCESS, {}},                        // the root
      {0x00, "Made", OBEX_RSP_SUCCESS, {"Made"}},              // create and enter
      {0x02, "", OBEX_RSP_SUCCESS, {}},
      {0x00, "Sub", OBEX_RSP_SUCCESS, {"Sub"}},                // create an existing one: enter
  };
  for (const auto& C : Cases) {
    // Serves both as failure message and as the content of the probe file, so reading it back
    // shows that this row's PUT landed in the expected folder.
    std::string Label = std::to_string(C.Flags) + " " + C.Name.value_or("(no name)");
    EXPECT_EQ(D->Code(SetPathRequest(C.Flags, C.Name)), C.Code) << Label;
    // Where are we? A file PUT here lands in that folder.
    EXPECT_EQ(D->Put("where", Label), OBEX_RSP_SUCCESS);
    fs::path Here = Tree.Root();
    for (const auto& P : C.Path) Here /= P;
    EXPECT_EQ(TTempTree::Read(Here / "where"), Label) << Label;
    // Some rows have the same label, so a probe left behind could satisfy a later row that went
    // elsewhere.
    fs::remove(Here / "where");
  }
  EXPECT_TRUE(fs::is_directory(Tree.Root() / "Made"));
  // Neither a move through the link "out" nor a probe file has reached the folder outside.
  EXPECT_EQ(DiskNames(Tree.Outside()), std::set<std::string>{"secret.txt"});
}

TEST_F(PhoneSession, ListingIsWellFormedXmlWithEscapedNames) {
  // Names that are legal but hard on XML: markup characters, both kinds of quotes, non-ASCII
  // letters, a tab and a lone ">". The tab may be listed because XML allows it, while the 0x01
  // used below is not allowed even when escaped.
  const std::vector<std::string> Odd = {"R&D <draft> \"v2\" it's.txt", "Zoë – résumé.txt",
                                        "日本語フォルダ", "tab\there", "a>b"};
  for (const auto& N : Odd) {
    if (N == Odd[2]) {
      fs::create_directories(Tree.Root() / N);
    } else {
      TTempTree::Write(Tree.Root() / N, "x");
    }
  }
  TTempTree::Write(Tree.Root() / "bad\xff" "name", "x");            // not UTF-8: left out
  TTempTree::Write(Tree.Root() / "ctl\x01", "x");                   // not XML text: left out
  fs::create_symlink(Tree.Outside() / "secret.txt", Tree.Root() / "link");  // left out
  ASSERT_EQ(D->Connect().Code, OBEX_RSP_SUCCESS);

  std::string Xml = Listing();
  EXPECT_TRUE(Xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n"));
  EXPECT_TRUE(Xml.ends_with("</folder-listing>\n"));
  // Starts as true so that the false expected below must have been written by ListingNames.
  bool HasParent = true;
  auto Names = ListingNames(Xml, &HasParent);
  EXPECT_FALSE(HasParent);
  std::set<std::string> Expected = {"a.txt", "Sub", "Empty"};
  Expected.insert(Odd.begin(), Odd.end());
  EXPECT_EQ(std::set<std::string>(Names.begin(), Names.end()), Expected);
  // The set comparison would hide a name listed twice; the count would not.
  EXPECT_EQ(Names.size(), Expected.size());
  // No raw markup characters inside attribute values: the client's reader ends a tag at
  // the first ">".
  EXPECT_EQ(Xml.find("<draft>"), std::string::npos);

  pugi::xml_document Doc;
  Doc.load_buffer(Xml.data(), Xml.size());
  // YYYYMMDDTHHMMSSZ
  auto IsTime = [](std::string_view T) {
    if (T.size() != 16 || T[8] != 'T' || T[15] != 'Z') return false;
    for (size_t I : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14}) {
      if (T[I] < '0' || T[I] > '9') return false;
    }
    return true;
  };
  for (auto N : Doc.child("folder-listing").children()) {
    std::string Name = N.attribute("name").value();
    EXPECT_TRUE(IsTime(N.attribute("modified").value())) << Name;
    EXPECT_TRUE(IsTime(N.attribute("created").value())) << Name;
    EXPECT_STREQ(N.attribute("user-perm").value(), "RWD");
    if (Name == "a.txt") {
      EXPECT_STREQ(N.name(), "file");
      // The size is the byte count of "alpha".
      EXPECT_STREQ(N.attribute("size").value(), "5");
    }
    if (Name == "Sub") {
      EXPECT_STREQ(N.name(), "folder");
      // Folders carry no size attribute; empty() on a pugixml attribute tells that it is absent,
      // not that its value is an empty string.
      EXPECT_TRUE(N.attribute("size").empty());
    }
  }

  // Below the root the listing starts with the parent-folder element.
  ASSERT_EQ(D->Code(SetPathRequest(2, "Sub")), OBEX_RSP_SUCCESS);
  // The same flag is used again: it is false from the root's listing, so true here has to come
  // from this one.
  Names = ListingNames(Listing(), &HasParent);
  EXPECT_TRUE(HasParent);
  EXPECT_EQ(std::set<std::string>(Names.begin(), Names.end()),
            (std::set<std::string>{"b.txt", "Inner"}));
  // A listing of a named subfolder.
  std::string Inner;
  ASSERT_EQ(D->Get(ListingRequest("Inner"), Inner), OBEX_RSP_SUCCESS);
  // Inner holds nothing, and ListingNames skips a parent-folder element, so the list of names is
  // empty either way.
  EXPECT_TRUE(ListingNames(Inner).empty());
  EXPECT_EQ(D->Get(ListingRequest("Missing"), Inner), OBEX_RSP_NOT_FOUND);
}

TEST(PhoneListing, EscapesAndTimes) {
  // Tab, line feed and carriage return become character references because an XML parser turns the
  // raw characters into spaces inside an attribute value, and the client would then ask for a name
  // that does not exist.
  EXPECT_EQ(EscapePhoneXML("a&b<c>d\"e'f\tg\nh\ri"),
            "a&amp;b&lt;c&gt;d&quot;e&apos;f&#9;g&#10;h&#13;i");
  // The time is UTC: 1104537600 is midnight on 1 January 2005, and the 43200 seconds added to it
  // are twelve hours.
  EXPECT_EQ(FormatPhoneTime(1104580800), "20050101T120000Z");
  // Rejected are the empty name, UTF-8 that is overlong, encodes a surrogate, lies above the
  // highest code point or breaks off early, and characters that XML text cannot hold even when the
  // UTF-8 is well formed.
  for (const char* Bad : {"", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xEF\xBF\xBE",
                          "a\x1F", "\xE2\x82"}) {
    EXPECT_FALSE(IsListablePhoneName(Bad)) << Bad;
  }
  for (const char* Good : {"a", "é", "€", "\xF0\x9F\x98\x80", "tab\t"}) {
    EXPECT_TRUE(IsListablePhoneName(Good)) << Good;
  }
}

TEST_F(PhoneSession, GetSendsFilesInPacketsWithinTheClientsMaximum) {
  std::string Data;
  // Since 256 * 7 is a multiple of 256, the first term alone would repeat every 256 bytes. Adding
  // I / 256 shifts each block by one, so a chunk sent twice or left out by that distance changes
  // the data.
  for (int I = 0; I < 20000; ++I) Data += static_cast<char>(I * 7 + I / 256);
  // Sizes around the room of the first packet (255 - 3 - 5 - 3 = 244) and later ones (249).
  for (size_t Size : {size_t(0), size_t(1), size_t(244), size_t(245), size_t(493), size_t(20000)}) {
    TTempTree::Write(Tree.Root() / "f.bin", Data.substr(0, Size));
    TDriver Small(Options);
    // 255 is the smallest maximum a client may announce; 254 is refused in the test of malformed
    // packets.
    ASSERT_EQ(Small.Connect(true, 255).Code, OBEX_RSP_SUCCESS);
    std::string Body;
    std::vector<TResponse> Packets;
    ASSERT_EQ(Small.Get(GetRequest("f.bin"), Body, &Packets), OBEX_RSP_SUCCESS) << Size;
    EXPECT_EQ(Body, Data.substr(0, Size));
    ASSERT_TRUE(Packets[0].Has(OBEX_HDR_LENGTH));
    EXPECT_EQ(Packets[0].Quantity(OBEX_HDR_LENGTH), Size);
    // Rounds up the bytes left after the first packet. 245 gives 1 + (1 + 248) / 249 = 2 packets,
    // 493 fills the second exactly and still gives 2, and 20000 gives 1 + 20004 / 249 = 81. An
    // exact fit must not cause an extra empty packet.
    size_t Expected = Size <= 244 ? 1 : 1 + (Size - 244 + 248) / 249;
    EXPECT_EQ(Packets.size(), Expected) << Size;
    for (size_t I = 0; I < Packets.size(); ++I) {
      bool Last = I + 1 == Packets.size();
      // The client knows the end of the file by End-of-Body, so it has to be in the last packet
      // and nowhere earlier, even for an empty file. Length is sent once, at the start.
      EXPECT_EQ(Packets[I].Has(OBEX_HDR_END_OF_BODY), Last);
      EXPECT_EQ(Packets[I].Has(OBEX_HDR_BODY), !Last);
      EXPECT_EQ(Packets[I].Has(OBEX_HDR_LENGTH), I == 0);
    }
  }
}

TEST_F(PhoneSession, GetRefusesWhatIsNoFile) {
  fs::create_symlink(Tree.Outside() / "secret.txt", Tree.Root() / "link");
  // Opening a FIFO for reading normally waits for a writer, and there is none here. A server that
  // opened it that way would hang the test rather than fail it.
  ASSERT_EQ(mkfifo((Tree.Root() / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(D->Connect().Code, OBEX_RSP_SUCCESS);
  std::string Body;
  EXPECT_EQ(D->Get(GetRequest("missing"), Body), OBEX_RSP_NOT_FOUND);
  EXPECT_EQ(D->Get(GetRequest("Sub"), Body), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(D->Get(GetRequest("link"), Body), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(D->Get(GetRequest("fifo"), Body), OBEX_RSP_FORBIDDEN);  // and does not block
  EXPECT_EQ(D->Get(GetRequest(std::nullopt), Body), OBEX_RSP_BAD_REQUEST);
  // The same session still serves a plain file after the refusals.
  EXPECT_EQ(D->Get(GetRequest("a.txt"), Body), OBEX_RSP_SUCCESS);
  EXPECT_EQ(Body, "alpha");
}

TEST_F(PhoneSession, PutStoresWholeObjectsOnlyWhenTheFinalPacketArrives) {
  ASSERT_EQ(D->Connect().Code, OBEX_RSP_SUCCESS);
  std::string Big(50000, 'z');
  // A period of 251 shares no factor with power-of-two buffer sizes, so data shifted by such a
  // size would not compare equal.
  for (size_t I = 0; I < Big.size(); ++I) Big[I] = static_cast<char>(I % 251);
  EXPECT_EQ(D->Put("big.bin", Big, true), OBEX_RSP_SUCCESS);
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "big.bin"), Big);
  // Without a Length the server learns where the object ends from End-of-Body alone.
  EXPECT_EQ(D->Put("nolen.bin", Big, false), OBEX_RSP_SUCCESS);
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "nolen.bin"), Big);
  EXPECT_EQ(D->Put("a.txt", "replaced"), OBEX_RSP_SUCCESS);  // an existing file is replaced
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "a.txt"), "replaced");
  EXPECT_EQ(D->Put("empty.txt", ""), OBEX_RSP_SUCCESS);      // opening, then empty End-of-Body
  EXPECT_TRUE(fs::is_regular_file(Tree.Root() / "empty.txt"));
  EXPECT_EQ(fs::file_size(Tree.Root() / "empty.txt"), 0u);

  // One packet carrying everything.
  TozrOBEXPacketWriter W(OBEX_OP_PUT_FINAL);
  AddName(W, "one.txt");
  W.FourBytes(OBEX_HDR_LENGTH, 3);
  const uint8_t Abc[] = {'a', 'b', 'c'};
  W.Bytes(OBEX_HDR_END_OF_BODY, Abc);
  EXPECT_EQ(D->Code(Finish(W)), OBEX_RSP_SUCCESS);
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "one.txt"), "abc");

  // While a PUT runs, the target does not exist and nothing else is listed.
  auto Before = DiskNames(Tree.Root());
  // Four bytes are promised and three arrive, so the empty final packet further down ends the
  // object one byte short.
  ASSERT_EQ(D->Code(PutOpenRequest("partial.bin", 4)), OBEX_RSP_CONTINUE);
  ASSERT_EQ(D->Code(PutBodyRequest(TozrByteSpan(Abc), false)), OBEX_RSP_CONTINUE);
  EXPECT_FALSE(fs::exists(Tree.Root() / "partial.bin"));
  // A Length that the data do not match is refused, and nothing is kept.
  EXPECT_EQ(D->Code(PutBodyRequest({}, true)), OBEX_RSP_BAD_REQUEST);
  EXPECT_EQ(D->Put("over.bin", "12345", true, 1), OBEX_RSP_SUCCESS);
  ASSERT_EQ(D->Code(PutOpenRequest("over2.bin", 2)), OBEX_RSP_CONTINUE);
  // The third byte already exceeds the Length of 2, so the refusal comes on this packet, without
  // waiting for the final one.
  EXPECT_EQ(D->Code(PutBodyRequest(TozrByteSpan(Abc), false)), OBEX_RSP_BAD_REQUEST);
  auto After = DiskNames(Tree.Root());
  Before.insert("over.bin");
  // DiskNames also sees hidden files, so equality means that neither refused upload left its
  // target or a temporary file. over.bin, whose Length matched, is the one addition.
  EXPECT_EQ(After, Before);

  // Targets that are not plain files.
  fs::create_symlink(Tree.Outside() / "secret.txt", Tree.Root() / "link");
  // Had the server opened the link for writing, the file outside would have been changed; its
  // content is checked below.
  EXPECT_EQ(D->Put("link", "overwrite"), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(D->Put("Sub", "overwrite"), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(D->Put("", "x"), OBEX_RSP_BAD_REQUEST);
  EXPECT_EQ(TTempTree::Read(Tree.Outside() / "secret.txt"), "secret");
}

TEST_F(PhoneSession, DeleteRemovesFilesAndEmptyFoldersOnly) {
  ASSERT_EQ(D->Connect().Code, OBEX_RSP_SUCCESS);
  fs::create_symlink(Tree.Outside() / "secret.txt", Tree.Root() / "link");
  // One delete and whether the entry is there afterwards. Sub is refused because it is not empty,
  // and the link because it is not a plain file or folder.
  struct Case {
    std::string Name;
    uint8_t Code;
    bool Remains;
  } Cases[] = {
      {"a.txt", OBEX_RSP_SUCCESS, false},   {"Empty", OBEX_RSP_SUCCESS, false},
      {"Sub", OBEX_RSP_FORBIDDEN, true},    {"missing", OBEX_RSP_NOT_FOUND, false},
      {"link", OBEX_RSP_FORBIDDEN, true},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(D->Code(DeleteRequest(C.Name)), C.Code) << C.Name;
    // symlink_status looks at the link itself. Plain exists() would follow it and report on the
    // target, so a deleted link and a deleted target could not be told apart.
    EXPECT_EQ(fs::exists(fs::symlink_status(Tree.Root() / C.Name)), C.Remains) << C.Name;
  }
  // A final PUT without a body is a delete, and without a name there is nothing to delete, so it
  // is refused rather than applied to the current folder.
  EXPECT_EQ(D->Code(PutOpenRequest(std::nullopt, std::nullopt, true)), OBEX_RSP_BAD_REQUEST);
  EXPECT_TRUE(fs::exists(Tree.Root() / "Sub" / "b.txt"));
  EXPECT_EQ(TTempTree::Read(Tree.Outside() / "secret.txt"), "secret");
}

TEST_F(PhoneSession, AbortEndsGetAndPutAndLeavesNoFile) {
  // 10000 bytes cannot fit in two packets of at most 1000, so the download is still open after
  // both requests and the ABORT really interrupts it.
  TTempTree::Write(Tree.Root() / "big.bin", std::string(10000, 'g'));
  ASSERT_EQ(D->Connect(true, 1000).Code, OBEX_RSP_SUCCESS);
  EXPECT_EQ(D->Code(GetRequest("big.bin")), OBEX_RSP_CONTINUE);
  EXPECT_EQ(D->Code(BareRequest(OBEX_OP_GET_FINAL)), OBEX_RSP_CONTINUE);
  EXPECT_EQ(D->Code(BareRequest(OBEX_OP_ABORT)), OBEX_RSP_SUCCESS);
  EXPECT_FALSE(D->Session().Transferring());
  std::string Body;
  EXPECT_EQ(D->Get(GetRequest("a.txt"), Body), OBEX_RSP_SUCCESS);
  EXPECT_EQ(Body, "alpha");

  auto Before = Tree.Snapshot();
  const uint8_t Data[100] = {};
  EXPECT_EQ(D->Code(PutOpenRequest("up.bin", 1000)), OBEX_RSP_CONTINUE);
  EXPECT_EQ(D->Code(PutBodyRequest(Data, false)), OBEX_RSP_CONTINUE);
  EXPECT_EQ(D->Code(BareRequest(OBEX_OP_ABORT)), OBEX_RSP_SUCCESS);
  EXPECT_EQ(Tree.Snapshot(), Before);
  // An ABORT outside a transfer is answered too, and another request ends a PUT.
  EXPECT_EQ(D->Code(BareRequest(OBEX_OP_ABORT)), OBEX_RSP_SUCCESS);
  EXPECT_EQ(D->Code(PutOpenRequest("up.bin", 1000)), OBEX_RSP_CONTINUE);
  EXPECT_EQ(D->Code(PutBodyRequest(Data, false)), OBEX_RSP_CONTINUE);
  // The move succeeds and discards the upload. It also leaves D in Sub, which is where the next
  // upload's temporary file is looked for.
  EXPECT_EQ(D->Code(SetPathRequest(2, "Sub")), OBEX_RSP_SUCCESS);
  EXPECT_EQ(Tree.Snapshot(), Before);
  // The temporary file of an upload is hidden and out of every client's reach.
  EXPECT_EQ(D->Code(PutOpenRequest("up.bin", 1000)), OBEX_RSP_CONTINUE);
  std::string Temp;
  // The temporary file lies in the folder the upload goes to and exists from the opening packet
  // on, before data have arrived.
  for (auto& E : fs::directory_iterator(Tree.Root() / "Sub")) {
    if (E.path().filename().string().starts_with(".telvora-put-")) Temp = E.path().filename().string();
  }
  // With an empty name the checks below would be about an empty name and not about the temporary
  // file.
  ASSERT_FALSE(Temp.empty());
  // A second session in the same folder plays the other client. It knows the exact name and still
  // may not delete or read the file, nor find it in a listing.
  TDriver Other(Options);
  ASSERT_EQ(Other.Connect().Code, OBEX_RSP_SUCCESS);
  ASSERT_EQ(Other.Code(SetPathRequest(2, "Sub")), OBEX_RSP_SUCCESS);
  EXPECT_EQ(Other.Code(DeleteRequest(Temp)), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(Other.Code(GetRequest(Temp)), OBEX_RSP_FORBIDDEN);
  std::string Xml;
  ASSERT_EQ(Other.Get(ListingRequest(), Xml), OBEX_RSP_SUCCESS);
  EXPECT_EQ(Xml.find(".telvora-put-"), std::string::npos);
  EXPECT_EQ(D->Code(BareRequest(OBEX_OP_ABORT)), OBEX_RSP_SUCCESS);
  EXPECT_EQ(Tree.Snapshot(), Before);
  // And so does a link that goes away.
  EXPECT_EQ(D->Code(PutOpenRequest("up.bin", 1000)), OBEX_RSP_CONTINUE);
  EXPECT_EQ(D->Code(PutBodyRequest(Data, false)), OBEX_RSP_CONTINUE);
  D->Session().Close();
  EXPECT_EQ(Tree.Snapshot(), Before);
}

// A GET or PUT that names an object, or a delete, while a transfer is open: the open
// one ends first (an upload is discarded), and the new one runs on its own.
TEST_F(PhoneSession, NewOperationEndsTheUnfinishedOne) {
  // Larger than the 2000-byte packets agreed below, so a GET of it stays open after its first
  // response.
  const std::string Big(3000, 'g');
  const uint8_t Abc[] = {'a', 'b', 'c'};
  // Takes the opcode so that a Name can also go into a GET that is not final, for requests spread
  // over two packets.
  auto GetNamed = [](const std::string& Name, uint8_t Op) {
    TozrOBEXPacketWriter W(Op);
    AddName(W, Name);
    return Finish(W);
  };
  auto TypeOnly = [] {
    TozrOBEXPacketWriter W(OBEX_OP_GET);
    const char Type[] = "x-obex/folder-listing";
    // sizeof counts the terminating NUL, which belongs to an OBEX Type header.
    W.Bytes(OBEX_HDR_TYPE, TozrByteSpan(reinterpret_cast<const uint8_t*>(Type), sizeof Type));
    return Finish(W);
  };
  // One request and its expected answer. An unset Body means that the data are not compared.
  struct Step {
    TozrBytes Request;
    uint8_t Code;
    std::optional<std::string> Body;  // the response's body data, when checked
  };
  // A row's steps run in order on one session; Files is checked after the last. Some rows end with
  // a request that shows what became of the older transfer. In the final PUT row, a body packet is
  // refused because no upload is open, and in the second GET row, a bare GET is refused instead of
  // continuing big.bin.
  struct Row {
    const char* What;
    std::vector<Step> Steps;
    std::map<std::string, std::optional<std::string>> Files;  // nullopt: absent
  } Rows[] = {
      {"a second PUT discards the first upload",
       {{PutOpenRequest("first.txt", 6), OBEX_RSP_CONTINUE, {}},
        {PutBodyRequest(Abc, false), OBEX_RSP_CONTINUE, {}},
        {PutOpenRequest("second.txt", 3), OBEX_RSP_CONTINUE, {}},
        {PutBodyRequest(Abc, true), OBEX_RSP_SUCCESS, {}}},
       {{"first.txt", std::nullopt}, {"second.txt", "abc"}}},
      {"a second PUT of the same name starts it afresh",
       {{PutOpenRequest("same.txt", std::nullopt), OBEX_RSP_CONTINUE, {}},
        {PutBodyRequest(Abc, false), OBEX_RSP_CONTINUE, {}},
        {PutOpenRequest("same.txt", std::nullopt), OBEX_RSP_CONTINUE, {}},
        {PutBodyRequest(Abc, true), OBEX_RSP_SUCCESS, {}}},
       {{"same.txt", "abc"}}},
      {"a delete ends an upload, then deletes",
       {{PutOpenRequest("up.txt", 6), OBEX_RSP_CONTINUE, {}},
        {PutBodyRequest(Abc, false), OBEX_RSP_CONTINUE, {}},
        {DeleteRequest("a.txt"), OBEX_RSP_SUCCESS, {}}},
       {{"up.txt", std::nullopt}, {"a.txt", std::nullopt}}},
      {"a final PUT without body or name ends an upload and is refused",
       {{PutOpenRequest("up.txt", 6), OBEX_RSP_CONTINUE, {}},
        {PutOpenRequest(std::nullopt, std::nullopt, true), OBEX_RSP_BAD_REQUEST, {}},
        {PutBodyRequest(Abc, true), OBEX_RSP_BAD_REQUEST, {}}},
       {{"up.txt", std::nullopt}, {"a.txt", "alpha"}}},
      {"a second GET gets its own file, not the next chunk",
       {{GetRequest("big.bin"), OBEX_RSP_CONTINUE, {}},
        {GetRequest("a.txt"), OBEX_RSP_SUCCESS, "alpha"},
        {BareRequest(OBEX_OP_GET_FINAL), OBEX_RSP_BAD_REQUEST, {}}},
       {{"big.bin", Big}}},
      {"a listing ends a download",
       {{GetRequest("big.bin"), OBEX_RSP_CONTINUE, {}}, {ListingRequest(), OBEX_RSP_SUCCESS, {}}},
       {}},
      {"a GET ends an upload",
       {{PutOpenRequest("up.txt", 6), OBEX_RSP_CONTINUE, {}}, {GetRequest("a.txt"), OBEX_RSP_SUCCESS, "alpha"}},
       {{"up.txt", std::nullopt}}},
      // What keeps working: request headers over two GET packets, body packets of a PUT.
      {"Type, then Name in the final GET packet, is one request",
       {{TypeOnly(), OBEX_RSP_CONTINUE, {}}, {GetNamed("Sub", OBEX_OP_GET_FINAL), OBEX_RSP_SUCCESS, {}}},
       {}},
      {"Name, then the final GET packet, is one request",
       {{GetNamed("a.txt", OBEX_OP_GET), OBEX_RSP_CONTINUE, {}},
        {BareRequest(OBEX_OP_GET_FINAL), OBEX_RSP_SUCCESS, "alpha"}},
       {}},
      {"body packets continue an upload",
       {{PutOpenRequest("up.txt", 6), OBEX_RSP_CONTINUE, {}},
        {PutBodyRequest(Abc, false), OBEX_RSP_CONTINUE, {}},
        {PutBodyRequest(Abc, true), OBEX_RSP_SUCCESS, {}}},
       {{"up.txt", "abcabc"}}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    // Written anew for each row, because a row may have deleted a.txt.
    TTempTree::Write(Tree.Root() / "a.txt", "alpha");
    TTempTree::Write(Tree.Root() / "big.bin", Big);
    TDriver S(Options);
    ASSERT_EQ(S.Connect(true, 2000).Code, OBEX_RSP_SUCCESS);
    for (size_t I = 0; I < R.Steps.size(); ++I) {
      const TResponse Response = S.Send(R.Steps[I].Request);
      EXPECT_EQ(Response.Code, R.Steps[I].Code) << "step " << I;
      if (R.Steps[I].Body) {
        std::string Body;
        // Data may come in Body or in End-of-Body, so both are collected.
        for (uint8_t Id : {OBEX_HDR_BODY, OBEX_HDR_END_OF_BODY})
          if (Response.Has(Id)) Body.append(Response.Headers.at(Id).begin(), Response.Headers.at(Id).end());
        EXPECT_EQ(Body, *R.Steps[I].Body) << "step " << I;
      }
    }
    EXPECT_FALSE(S.Session().Transferring());
    for (const auto& [Name, Content] : R.Files) {
      if (Content) EXPECT_EQ(TTempTree::Read(Tree.Root() / Name), *Content) << Name;
      else EXPECT_FALSE(fs::exists(Tree.Root() / Name)) << Name;
    }
    for (auto& E : fs::directory_iterator(Tree.Root()))
      EXPECT_FALSE(E.path().filename().string().starts_with(".telvora-put-")) << E.path();
    // Results are cleared between rows, since a later row may expect the same name to be absent.
    // Removing a file that is not there is no error for fs::remove.
    for (const char* Made : {"first.txt", "second.txt", "same.txt", "up.txt"}) fs::remove(Tree.Root() / Made);
  }
}

// Every name a client sends must be one component inside the current folder.
TEST_F(PhoneSession, UnsafeNamesAreRefusedAndTouchNothing) {
  fs::create_symlink(Tree.Outside(), Tree.Root() / "outdir");
  fs::create_symlink(Tree.Outside() / "secret.txt", Tree.Root() / "outfile");
  ASSERT_EQ(D->Connect().Code, OBEX_RSP_SUCCESS);
  // The test works one level down, so a name such as ".." would still lead to a folder within the
  // root. It has to be refused all the same.
  ASSERT_EQ(D->Code(SetPathRequest(2, "Sub")), OBEX_RSP_SUCCESS);
  const auto Before = Tree.Snapshot();

  const std::vector<std::string> Bad = {".", "..", "../outside", "../../outside/secret.txt",
                                        "a/b", "/etc/passwd", "..\\outside", "a\\b", "\\"};
  std::vector<TozrBytes> Requests;
  for (const auto& N : Bad) {
    // The three flag values cover entering, creating, and going up first. With 0x03 a bad name
    // must also cancel the step up, which the PUT into Sub after the loop confirms.
    Requests.push_back(SetPathRequest(0x02, N));
    Requests.push_back(SetPathRequest(0x00, N));
    Requests.push_back(SetPathRequest(0x03, N));
    Requests.push_back(GetRequest(N));
    Requests.push_back(ListingRequest(N));
    Requests.push_back(DeleteRequest(N));
    Requests.push_back(PutOpenRequest(N, 1));
    Requests.push_back(PutOpenRequest(N, 1, true));
  }
  // A NUL inside a name, which would cut it short in every file API.
  for (uint8_t Op : {OBEX_OP_GET_FINAL, OBEX_OP_PUT_FINAL, OBEX_OP_PUT}) {
    TozrOBEXPacketWriter W(Op);
    // The explicit length of 7 keeps the NUL and the x after it; without it the string would stop
    // at the NUL. Cut short, the name would be b.txt, a real file in Sub, so a wrong delete or
    // overwrite would show in the snapshot.
    W.Bytes(OBEX_HDR_NAME, RawUnicode(std::u16string(u"b.txt\0x", 7)));
    Requests.push_back(Finish(W));
  }
  // Flags 0 allow creating, so a name cut at the NUL would leave a folder called New.
  TozrOBEXPacketWriter Nul(OBEX_OP_SETPATH, std::array<uint8_t, 2>{0, 0});
  Nul.Bytes(OBEX_HDR_NAME, RawUnicode(std::u16string(u"New\0..", 6)));
  Requests.push_back(Finish(Nul));
  // Empty names where one is needed.
  Requests.push_back(GetRequest(""));
  Requests.push_back(DeleteRequest(""));
  Requests.push_back(PutOpenRequest("", 1));

  for (const auto& R : Requests) {
    EXPECT_EQ(D->Code(R), OBEX_RSP_BAD_REQUEST);
    // Checked after each request, because a refused PUT opening must not leave an upload for the
    // next request to continue.
    EXPECT_FALSE(D->Session().Transferring());
  }
  EXPECT_EQ(Tree.Snapshot(), Before);
  // Still in Sub: a PUT lands there.
  EXPECT_EQ(D->Put("here.txt", "h"), OBEX_RSP_SUCCESS);
  EXPECT_TRUE(fs::exists(Tree.Root() / "Sub" / "here.txt"));

  // Links that lead out are never followed.
  EXPECT_EQ(D->Code(SetPathRequest(2, "")), OBEX_RSP_SUCCESS);
  const auto Root = Tree.Snapshot();
  std::string Body;
  // These names are well formed, so the answer is Forbidden and not Bad Request: what is refused
  // is the link they lead to.
  EXPECT_EQ(D->Code(SetPathRequest(2, "outdir")), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(D->Code(SetPathRequest(0, "outdir")), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(D->Get(GetRequest("outfile"), Body), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(D->Get(ListingRequest("outdir"), Body), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(D->Put("outfile", "overwritten"), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(D->Code(DeleteRequest("outdir")), OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(Tree.Snapshot(), Root);
}

TEST_F(PhoneSession, MalformedPacketsAreRefusedWithoutHarm) {
  // A small limit that is easy to exceed: 300 is 0x012C, the last two bytes of the CONNECT
  // response below.
  Options.MaxPacket = 300;
  TDriver Small(Options);
  ASSERT_EQ(Small.Connect().Code, OBEX_RSP_SUCCESS);
  const auto Before = Tree.Snapshot();
  const std::vector<TozrBytes> Bad = {
      {0x83, 0x00, 0x08, 0x01, 0x00, 0x09, 0x00, 0x61},  // Name runs past the packet
      {0x83, 0x00, 0x06, 0x42, 0x00, 0x02},              // header length below 3
      {0x82, 0x00, 0x05, 0xCB, 0x00},                    // four-byte header cut short
      {0x85, 0x00, 0x04, 0x02},                          // SETPATH without its fields
  };
  for (const auto& P : Bad) EXPECT_EQ(Small.Code(P), OBEX_RSP_BAD_REQUEST);
  // CONNECT without its fields: refused, and the response still carries ours.
  TResponse R = Small.Send({0x80, 0x00, 0x05, 0x10, 0x00}, true);
  EXPECT_EQ(R.Code, OBEX_RSP_BAD_REQUEST);
  EXPECT_EQ(R.Packet, (TozrBytes{0xC0, 0x00, 0x07, 0x10, 0x00, 0x01, 0x2C}));
  // CONNECT announcing less than 255 bytes.
  EXPECT_EQ(Small.Send(ConnectRequest(true, 254), true).Code, OBEX_RSP_BAD_REQUEST);
  ASSERT_EQ(Small.Connect().Code, OBEX_RSP_SUCCESS);

  // A packet above the announced maximum is dropped as it arrives, then answered.
  TozrBytes Big = {0x82, 0x01, 0x2D};  // 301 bytes
  Big.resize(301, 0x48);
  TozrBytes Out;
  Small.Session().Receive(TozrByteSpan(Big).first(200), Out);
  // No answer before the whole packet has passed: the remaining 101 bytes still belong to it and
  // must not be read as new requests.
  EXPECT_TRUE(Out.empty());
  // At most the three bytes of opcode and length are kept, so a client cannot make the session
  // hold a packet above the maximum.
  EXPECT_LE(Small.Session().Buffered(), 3u);
  Small.Session().Receive(TozrByteSpan(Big).subspan(200), Out);
  EXPECT_EQ(Out, (TozrBytes{0xC0, 0x00, 0x03}));
  EXPECT_EQ(Tree.Snapshot(), Before);
  std::string Body;
  EXPECT_EQ(Small.Get(GetRequest("a.txt"), Body), OBEX_RSP_SUCCESS);  // still serving

  // A length below 3 leaves no way to find the next packet: answered, stream ended.
  Out.clear();
  // The packet with length 2 is followed by a well-formed one in the same call. A single response
  // is expected, which shows that nothing after the bad length is read.
  Small.Session().Receive(TozrBytes{0x83, 0x00, 0x02, 0x83, 0x00, 0x03}, Out);
  EXPECT_EQ(Out, (TozrBytes{0xC0, 0x00, 0x03}));
  EXPECT_TRUE(Small.Session().Ended());
  EXPECT_TRUE(Small.Session().Broken());
  EXPECT_EQ(Tree.Snapshot(), Before);
}

// The stream may be cut anywhere: one byte at a time gives the same answers.
TEST_F(PhoneSession, AnySplitOfTheStreamGivesTheSameResponses) {
  TozrBytes Stream;
  // Joins the requests into one byte stream, so that packet borders do not coincide with calls to
  // Receive.
  auto Add = [&](const TozrBytes& P) { Stream.insert(Stream.end(), P.begin(), P.end()); };
  Add(ConnectRequest(true, 300));
  Add(ListingRequest());
  Add(SetPathRequest(2, "Sub"));
  Add(GetRequest("b.txt"));
  Add(PutOpenRequest("new.txt", 5));
  const uint8_t Hello[] = {'h', 'e', 'l', 'l', 'o'};
  Add(PutBodyRequest(Hello, true));
  Add(DeleteRequest("b.txt"));
  Add(BareRequest(OBEX_OP_DISCONNECT));

  TozrBytes Whole, Split;
  {
    TozrPhoneSession S(Options);
    S.Receive(Stream, Whole);
  }
  // The first run stored new.txt and deleted b.txt. Without restoring both, the second run would
  // get another answer to its GET and delete, and a new.txt found at the end could be left from
  // the first.
  fs::remove(Tree.Root() / "Sub" / "new.txt");
  TTempTree::Write(Tree.Root() / "Sub" / "b.txt", "beta");
  {
    TozrPhoneSession S(Options);
    for (uint8_t B : Stream) S.Receive(TozrBytes{B}, Split);
    EXPECT_TRUE(S.Ended());
  }
  // The listing's times may differ between the runs; compare everything else.
  auto A = ParseResponses(Whole, true), B = ParseResponses(Split, true);
  // Eight requests went in, and each is answered by one response packet.
  ASSERT_EQ(A.size(), 8u);
  ASSERT_EQ(B.size(), A.size());
  for (size_t I = 0; I < A.size(); ++I) {
    EXPECT_EQ(A[I].Code, B[I].Code) << I;
    if (I == 0) continue;  // Connection Ids differ
    if (I != 1) {
      EXPECT_EQ(A[I].Packet, B[I].Packet) << I;
    }
  }
  EXPECT_EQ(A[7].Code, OBEX_RSP_SUCCESS);
  // new.txt was removed between the runs, so this content comes from the run fed one byte at a
  // time.
  EXPECT_EQ(TTempTree::Read(Tree.Root() / "Sub" / "new.txt"), "hello");
}

TEST_F(PhoneSession, LogsOneLinePerRequest) {
  ASSERT_EQ(D->Connect().Code, OBEX_RSP_SUCCESS);
  D->Code(GetRequest("missing"));
  D->Code(BareRequest(OBEX_OP_DISCONNECT));
  // The exact count also shows that setting up the driver logs nothing and that a refused request
  // gets one line like the others.
  ASSERT_EQ(Lines.size(), 3u);
  EXPECT_EQ(Lines[0], "CONNECT -> 0xA0 Success");
  EXPECT_EQ(Lines[1], "GET(final) \"missing\" -> 0xC4 Not Found");
  EXPECT_EQ(Lines[2], "DISCONNECT -> 0xA0 Success");
}

}  // namespace
}  // namespace ozr
