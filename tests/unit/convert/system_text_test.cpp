#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/errors.hpp"
#include "vexel_svg/convert/system_text.hpp"

namespace {

TEST(SystemText, UsualSystemErrorsInTheProgramsOwnWords) {
  const struct {
    int err;
    std::string want;  // "" : the error's own text stays
  } cases[] = {
      {ENOSPC, "a.svg: disk penuh, tidak ada ruang lagi."},
      {EACCES, "a.svg: tidak ada izin untuk membuka atau menulis di sini."},
      {EROFS, "a.svg: disk ini hanya bisa dibaca."},
      {ENAMETOOLONG, "a.svg: nama file terlalu panjang."},
      {EEXIST, "a.svg: sudah ada (sebagai file, bukan folder)."},
      {ENOTDIR, "a.svg: bukan folder: ada file dengan nama itu di jalurnya."},
      {ENOENT, "a.svg: tidak ada (sudah dihapus atau dipindah?)."},
      {EIO, ""},
  };
  for (const auto& c : cases) {
    try {
      core::throw_os_error(c.err, "/home/u/very/long/path/a.svg", "/home/u/b.svg");
    } catch (const std::exception& e) {
      EXPECT_EQ(vexel_svg::convert::system_text(e), c.want.empty() ? e.what() : c.want) << c.err;
    }
  }
  // A write's temporary file goes by the name of the file it becomes.
  for (const char* part : {"/o/x.svg.part", "/o/x.svg~bf9045d97819dd45.part"}) {
    try {
      core::throw_os_error(ENAMETOOLONG, part, "/o/x.svg");
    } catch (const std::exception& e) {
      EXPECT_EQ(vexel_svg::convert::system_text(e), "x.svg: nama file terlalu panjang.") << part;
    }
  }
  // Errors that are no file system error keep their text.
  EXPECT_EQ(vexel_svg::convert::system_text(core::ValueError("[Errno 2] x: 'a'")), "[Errno 2] x: 'a'");
}

}  // namespace
