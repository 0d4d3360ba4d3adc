// Routes whose bodies are not part of this build yet: they answer like a path no route takes.
#include "vexel_svg/webapp/handler.hpp"

namespace vexel_svg::webapp {

void Handler::post_pick_folder() { _error(404, "Tidak ada."); }
void Handler::post_pick_files() { _error(404, "Tidak ada."); }
void Handler::post_open_svg() { _error(404, "Tidak ada."); }
void Handler::post_upload_svg(const ls::Query&) { _error(404, "Tidak ada."); }
void Handler::post_recolor(const std::string&) { _error(404, "Tidak ada."); }
void Handler::post_poles_op(const std::string&) { _error(404, "Tidak ada."); }
void Handler::post_poles_save(const std::string&) { _error(404, "Tidak ada."); }
void Handler::post_phone() { _error(404, "Tidak ada."); }
core::Json Handler::_phone_act(const std::string&) { return the_app().phone->status(); }
void Handler::_phone_page(const ls::Query&) { _error(404, "Tidak ada."); }
void Handler::_phone_form() { _error(404, "Tidak ada."); }

}  // namespace vexel_svg::webapp
