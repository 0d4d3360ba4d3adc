// Result names, reservations and the job list's failure texts.
#include "fixture.hpp"

#include "core/pool.hpp"
#include "vexel_svg/webapp/webapp_detail.hpp"

namespace webapp_test {
namespace {

using vexel_svg::webapp::_friendly;
using vexel_svg::webapp::error_description;
using vexel_svg::webapp::round_tenth;

struct NameCase {
  std::string name;
  std::string file;
};

TEST_F(WebappTest, DestinationNamesComeFromTheDisplayName) {
  App& app = make_app();
  const fs::path out = root_ / "out";
  const std::string e150 = [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "\xC3\xA9";  // é, two bytes: a 300-byte stem
    return s;
  }();
  const std::vector<NameCase> cases = {
      {"a<b>:c?.png", "a_b__c_.svg"},
      {".png", "png.svg"},
      {"...png", "gambar.svg"},
      {"", "gambar.svg"},
      {" kucing .png", "kucing.svg"},
      {"C:\\tmp\\kucing.png", "kucing.svg"},
      {"folder/sub/anjing.png", "anjing.svg"},
      {"tab\there|*.png", "tab_here__.svg"},
      {"foto.final.png", "foto.final.svg"},
      {e150 + ".png", e150.substr(0, 200) + ".svg"},
      {std::string(199, 'x') + "\xC3\xA9.png", std::string(199, 'x') + ".svg"},
  };
  // One folder per case: every answer is reserved, and some cases share a stem.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(app._dst_for(cases[i].name, out / std::to_string(i)),
              out / std::to_string(i) / cases[i].file)
        << "name " << cases[i].name;
}

TEST_F(WebappTest, ReservedAndExistingNamesAreNotHandedOutAgain) {
  App& app = make_app();
  const fs::path out = root_ / "out";
  write(out / "kucing.eps", "old");
  // A picture asking for EPS may not take a name whose EPS is there; one without EPS may.
  EXPECT_EQ(app._dst_for("kucing.png", out, {"svg", "eps"}), out / "kucing (2).svg");
  EXPECT_EQ(app._dst_for("kucing.png", out, {"svg"}), out / "kucing.svg");
  // Both are reserved now, although neither file exists yet.
  EXPECT_EQ(app._dst_for("kucing.png", out, {"svg"}), out / "kucing (3).svg");
  // Keys compare in lower case, Unicode letters included.
  EXPECT_EQ(app._dst_for("Foto.png", out), out / "Foto.svg");
  EXPECT_EQ(app._dst_for("foto.png", out), out / "foto (2).svg");
  EXPECT_EQ(app._dst_for("\xC3\x89t\xC3\xA9.png", out), out / "\xC3\x89t\xC3\xA9.svg");  // Été
  EXPECT_EQ(app._dst_for("\xC3\xA9t\xC3\xA9.png", out), out / "\xC3\xA9t\xC3\xA9 (2).svg");
  // The same place written another way is the same key.
  EXPECT_EQ(app._dst_for("Foto.png", root_ / "." / "out/"), root_ / "." / "out/" / "Foto (3).svg");
}

const std::string kMemoryText = "Memori komputer tidak cukup. Tutup aplikasi lain, lalu coba lagi.";
const std::string kPictureText = "File ini bukan gambar yang bisa dibaca.";

TEST(Friendly, FailureTextsGoByKind) {
  using core::ErrorKind;
  std::string e300;
  for (int i = 0; i < 300; ++i) e300 += "\xC3\xA9";
  const struct {
    ErrorKind kind;
    std::string message;
    std::string text;
  } cases[] = {
      {ErrorKind::out_of_memory, "MemoryError", kMemoryText},
      {ErrorKind::out_of_memory, "ValueError: a picture too large", kMemoryText},
      {ErrorKind::not_a_picture, "UnidentifiedImageError: cannot identify image file 'a.png'",
       kPictureText},
      // The words of another failure inside a message (a file name, say) decide nothing.
      {ErrorKind::not_a_picture, "UnidentifiedImageError: cannot identify image file 'MemoryError.png'",
       kPictureText},
      {ErrorKind::other, "ValueError: MemoryError.png", "Gagal dikonversi: ValueError: MemoryError.png"},
      {ErrorKind::other, "OSError: cannot identify image", "Gagal dikonversi: OSError: cannot identify image"},
      {ErrorKind::other, "first line\nValueError: bad", "Gagal dikonversi: ValueError: bad"},
      {ErrorKind::other, "first\r\nsecond\r\n", "Gagal dikonversi: second"},
      {ErrorKind::other, "one\xE2\x80\xA8two", "Gagal dikonversi: two"},  // a line separator
      {ErrorKind::other, "last\n", "Gagal dikonversi: last"},
      {ErrorKind::other, e300, "Gagal dikonversi: " + e300.substr(0, 400)},
      {ErrorKind::other, "", "Gagal dikonversi: "},
  };
  for (const auto& c : cases) EXPECT_EQ(_friendly(c.kind, c.message), c.text) << c.message;
}

TEST(Friendly, DescriptionsOfErrorsThatAreNoResult) {
  EXPECT_EQ(error_description(core::BrokenPool("a worker died")), "BrokenProcessPool('a worker died')");
  EXPECT_EQ(error_description(core::RuntimeError("")), "RuntimeError()");
  EXPECT_EQ(error_description(core::CancelledError()), "CancelledError()");
  // Such an error is told by its kind too: a task that ran out of memory in its worker.
  EXPECT_EQ(_friendly(core::TaskError("MemoryError", "", core::ErrorKind::out_of_memory)), kMemoryText);
  EXPECT_EQ(_friendly(std::bad_alloc()), kMemoryText);
  EXPECT_EQ(_friendly(core::BrokenPool("a worker died")),
            "Gagal dikonversi: BrokenProcessPool('a worker died')");
}

TEST(Friendly, SecondsToOneDecimalTiesToEven) {
  const std::vector<std::pair<double, double>> cases = {
      {12.34, 12.3}, {12.25, 12.2}, {12.75, 12.8}, {0.05, 0.1}, {0.0, 0.0}, {99.96, 100.0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(round_tenth(in), out) << in;
}

}  // namespace
}  // namespace webapp_test
