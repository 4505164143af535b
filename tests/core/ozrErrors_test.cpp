/*
 * Pins the texts of the error codes, the set of codes that count as OBEX response errors, and the
 * messages and base classes of the exceptions. Expected values are written out here, so a changed
 * text or range fails.
 */
#include "ozrErrors.h"

#include <gtest/gtest.h>

using namespace ozr;

TEST(Errors, TextOfCodes) {
  struct Case {
    TozrError Code;
    const char* Text;
  } Cases[] = {
      {0, ""},
      {1, "Out of system resources."},
      {11, "The other instance of the TozrAPI exists end loaded."},
      {43, "Timeout."},
      {108, "Multiple choises."},
      {127, "Requiested entity too large."},
      {137, "Database locked."},
      {199, "Unknown"},
      {700, "Serial port monitoring is active."},
      {6, "Unknown error"},
      {-1, "Unknown error"},
      {138, "Unknown error"},
      {701, "Unknown error"},
      {INT32_MIN, "Unknown error"},
  };
  for (auto& C : Cases) {
    EXPECT_EQ(ErrorText(C.Code), C.Text) << C.Code;
    // Starts filled so that code 0, whose text is empty, shows that the old content is replaced.
    std::string Out = "previous";
    ErrorText(C.Code, Out);
    EXPECT_EQ(Out, C.Text);
  }
}

TEST(Errors, OnlyCodesOfPeersAnswersAreOBEXResponseErrors) {
  for (TozrError Code : {103, 114, 117, 127, 136, 137, 199}) EXPECT_TRUE(IsOBEXResponseError(Code)) << Code;
  for (TozrError Code : {0, 1, 32, 43, 47, 101, 104, 140, 142, 6, -1}) EXPECT_FALSE(IsOBEXResponseError(Code)) << Code;
  for (uint8_t Response : {0xC3, 0xCD, 0xE1, 0x20}) EXPECT_TRUE(IsOBEXResponseError(OBEXResponseError(Response)));
}

TEST(Errors, ExceptionsCarryFixedMessagesAndClass) {
  try {
    throw ozrEIndexOutOfBounds(7);
  } catch (const ozrException& E) {
    EXPECT_STREQ(E.what(), "Index out of bounds (7).");
  }
  EXPECT_STREQ(ozrEConnectionActive().what(), "Connection is active.");
  EXPECT_STREQ(ozrEAuthenticatorActive().what(), "Authenticator is active.");
  EXPECT_THROW(throw ozrEInvalidArgument("Invalid packet size."), std::runtime_error);
  EXPECT_THROW(throw ozrEInvalidAddress("X is not valid IrDA address."), ozrException);
}
