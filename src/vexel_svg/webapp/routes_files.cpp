// The web API's file routes: results and sources sent back, the result's colours and editor
// session, and pictures uploaded into the inbox.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "vexel_svg/batch/batch.hpp"
#include "vexel_svg/convert/system_text.hpp"
#include "vexel_svg/webapp/editor_calls.hpp"
#include "vexel_svg/webapp/handler.hpp"
#include "vexel_svg/webapp/routes.hpp"
#include "vexel_svg/webapp/webapp_detail.hpp"

namespace vexel_svg::webapp {

using core::Json;

namespace {

constexpr std::size_t SUFFIX_KEPT = 16;  // a longer "suffix" is no file type worth keeping

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

bool is_file_or_value_error(const std::exception& e) {
  return dynamic_cast<const core::OSError*>(&e) || dynamic_cast<const core::ValueError*>(&e);
}

UploadName upload_name(const ls::Query& q, const char* fallback) {
  std::string sent = first_of(q, "name");
  if (sent.empty()) sent = fallback;
  // The suffix is read before the cut, so that a long name keeps what says it is a picture.
  const std::string suffix = batch::suffix_of(last_component(sent));
  if (first_chars(sent, NAME_CHARS) != sent) {
    sent = suffix.size() <= SUFFIX_KEPT
               ? first_chars(sent.substr(0, sent.size() - suffix.size()), NAME_CHARS - suffix.size()) + suffix
               : first_chars(sent, NAME_CHARS);
  }
  return {sent, last_component(sent)};
}

void write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) core::throw_os_error(errno, path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      core::unlink_quietly(path);
      core::throw_os_error(err, path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    core::unlink_quietly(path);
    core::throw_os_error(err, path.string());
  }
}

void Handler::get_svg(const RouteCall& c) { send_file(c.jid, true); }

void Handler::get_source(const RouteCall& c) { send_file(c.jid, false); }

void Handler::send_file(const std::string& jid, bool svg) {
  auto job = the_app().job(jid);
  if (!job) return error(404, "Tidak ada.");
  // The status comes first: a job that has not started has no result path yet.
  if (svg && job->status != JobStatus::done) return error(404, "Belum selesai.");
  const fs::path file = svg ? job->dst.value_or("") : job->src;
  std::string bytes;
  try {
    if (file.empty()) throw core::file_not_found("");
    bytes = core::read_file(file);
  } catch (const core::OSError&) {
    return error(404, "File sudah tidak ada.");
  }
  std::string ctype = svg || lower_ascii(file.extension().string()) == ".svg"
                          ? std::string("image/svg+xml")
                          : ls::image_type(file);
  send(200, bytes, ctype, {{"Content-Security-Policy", FILE_CSP}});
}

void Handler::get_colors(const RouteCall& c) {
  auto job = done_job(c.jid);
  if (!job) return;
  Json cols;
  try {
    cols = editor().colours(job->dst.value_or(""));
  } catch (const std::exception& e) {
    if (!is_file_or_value_error(e)) throw;
    return error(404, "File sudah tidak ada.");
  }
  json(Json{{"colors", cols}});
}

void Handler::get_poles(const RouteCall& c) {
  auto job = done_job(c.jid);
  if (!job) return;
  Json session;
  try {
    session = editor().open_svg(job->dst.value_or(""));
  } catch (const std::exception& e) {
    if (!is_file_or_value_error(e)) throw;
    return json(Json{{"ok", false}, {"message", std::string("SVG tidak bisa dibuka untuk Poles: ") + convert::system_text(e)}});
  }
  json(session);
}

void Handler::post_upload(const RouteCall& c) {
  const UploadName name = upload_name(c.query, "gambar.png");
  const std::string suffix = lower_ascii(batch::suffix_of(name.last));
  if (!batch::is_picture_name(name.last))
    return error(415, name.sent + ": bukan file gambar (PNG, JPG, WEBP).");
  auto body = whole_body(static_cast<long long>(MAX_UPLOAD));
  if (!body || body->empty())
    return error(413, name.sent + ": file kosong atau lebih besar dari 60 MB.");
  // The inbox holds other people's pictures as far as anyone else on the computer is
  // concerned: owner-only folder and files, and a name that nothing of the request chooses.
  const fs::path inbox = INBOX();
  make_folders(inbox, 0700);
  const fs::path file = inbox / (uuid4_hex() + suffix);
  try {
    write_new_file(file, *body);
  } catch (const core::OSError& e) {
    // A full or broken inbox disk is answered, not left as a dropped connection.
    return error(507, name.sent + ": tidak bisa disimpan: " + convert::system_text(e));
  }
  const WebJob job = the_app().add(file, name.last, first_of(c.query, "preset"), true);
  json(Json{{"ok", true}, {"id", job.id}});
}

}  // namespace vexel_svg::webapp
