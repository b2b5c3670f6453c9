#include "jobres_fixtures.h"

namespace jobres_test {
namespace {

class DecryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cipher_ = std::make_shared<XorCipher>("test-key-17");
    jobres::RegisterContentCipher("xor-test", cipher_);
    jobres::SelectContentCipher("xor-test");
  }
  void TearDown() override {
    jobres::SelectContentCipher("");
    jobres::RegisterContentCipher("xor-test", nullptr);
    jobres::SetOldFormatAddend(0);
  }
  std::shared_ptr<XorCipher> cipher_;
};

TEST_F(DecryptTest, OldFormatIsItsOwnInverseAndUsesTheAddend) {
  const std::string text = "{\"MotorStrategy\": {}} with some bytes \x01\xff";
  for (int addend : {0, 37, 255}) {
    jobres::SetOldFormatAddend(addend);
    std::string once, twice;
    ASSERT_TRUE(vantorix::decryptContentOldVersion(text, once));
    ASSERT_TRUE(vantorix::decryptContentOldVersion(once, twice));
    EXPECT_EQ(twice, text);
    EXPECT_NE(once, text);
  }
  // Key byte i = low 8 bits of n + i - n / (i + 1) - A: for n = 1, i = 0 it is -A.
  jobres::SetOldFormatAddend(3);
  std::string one;
  vantorix::decryptContentOldVersion(std::string(1, '\0'), one);
  EXPECT_EQ(static_cast<unsigned char>(one[0]), 0xFDu);
}

TEST_F(DecryptTest, CurrentFormatWithCheckFlag) {
  const std::string body = "{\"BasicStrategy\":{\"Thickness\":50}}";
  std::string plain;
  bool check = false;
  EXPECT_TRUE(ppDecryptContent(cipher_->store(body), plain, check));
  EXPECT_EQ(plain, body);
  EXPECT_TRUE(check);
  // A digest that does not match the body: still read, check false.
  EXPECT_TRUE(ppDecryptContent(cipher_->store(body, "00000000000000000000000000000000"), plain, check));
  EXPECT_FALSE(check);
  // 256 characters or fewer never pass.
  plain = "untouched";
  EXPECT_FALSE(ppDecryptContent(std::string(256, 'a'), plain, check));
  EXPECT_EQ(plain, "untouched");
  // Not hexadecimal: refused with the error on the error stream.
  ConsoleCapture console;
  EXPECT_FALSE(ppDecryptContent(std::string(300, 'z'), plain, check));
  EXPECT_NE(console.err().find("ppDecryptContent"), std::string::npos);
}

TEST_F(DecryptTest, FrontPicksTheFormat) {
  ConsoleCapture console;
  const std::string body = "{\"a\":1}";
  std::string plain;
  bool check = false;
  // NewThenOld: the current format first.
  EXPECT_TRUE(ResCommon::decrypt(cipher_->store(body), plain));
  EXPECT_EQ(plain, body);
  EXPECT_NE(console.out().find("Decrypt success. "), std::string::npos);
  // Short text: the current format refuses, the old format answers with the same length.
  const std::string shortText = StoredOld(body);
  EXPECT_TRUE(ResCommon::decrypt(shortText, plain));
  EXPECT_EQ(plain, body);
  EXPECT_NE(console.err().find("Failed to decrypt the content by new version. "), std::string::npos);
  EXPECT_TRUE(ResCommon::decrypt("", plain));
  EXPECT_EQ(plain, "");
  // Type 7 behaves as NewThenOld; NewVersion never falls back; OldVersion keeps the flag.
  EXPECT_TRUE(vantorix::TechbagDecrypt::instance()->decrypt(
      shortText, plain, check, static_cast<vantorix::TechbagDecrypt::DecryptType>(7)));
  EXPECT_FALSE(ResCommon::decryptNew(shortText, plain, check));
  check = true;
  EXPECT_TRUE(ResCommon::decryptOld(shortText, plain, check));
  EXPECT_TRUE(check);
  // Without a selected cipher the current format fails rather than guess a key.
  jobres::SelectContentCipher("not-registered");
  EXPECT_FALSE(ResCommon::decryptNew(cipher_->store(body), plain, check));
}

TEST_F(DecryptTest, FileFormWritesWholeOutput) {
  TempDir dir;
  WriteFile(dir / "in.pp", cipher_->store("plain body"));
  bool check = false;
  ASSERT_TRUE(vantorix::TechbagDecrypt::instance()->decryptFile(dir / "in.pp", dir / "out.txt", check));
  EXPECT_EQ(ReadFile(dir / "out.txt"), "plain body");
  EXPECT_TRUE(check);
  WriteFile(dir / "empty.pp", "");
  EXPECT_FALSE(ppDecryptFile(dir / "empty.pp", dir / "none.txt", check));
  EXPECT_FALSE(ppDecryptFile(dir / "missing.pp", dir / "none.txt", check));
  EXPECT_FALSE(fs::exists(dir / "none.txt"));
}

TEST(Settings, PassphraseFromApiOrEnvironment) {
  ::setenv("RESIN_ARCHIVE_PASSPHRASE", "from-env", 1);
  jobres::ClearArchivePassphrase();
  EXPECT_EQ(jobres::ArchivePassphrase(), "from-env");
  jobres::SetArchivePassphrase("from-api");
  EXPECT_EQ(jobres::ArchivePassphrase(), "from-api");
  jobres::ClearArchivePassphrase();
  ::unsetenv("RESIN_ARCHIVE_PASSPHRASE");
  EXPECT_EQ(jobres::ArchivePassphrase(), "");
}

}  // namespace
}  // namespace jobres_test
