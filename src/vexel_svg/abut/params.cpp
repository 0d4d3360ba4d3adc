// The settings record of shared-border tracing, from the trace options or the trace's map.
#include <algorithm>
#include <numbers>
#include <string>

#include "core/errors.hpp"
#include "vexel_svg/abut/abut.hpp"
#include "vexel_svg/contour/fit_settings.hpp"

namespace vexel_svg::abut {
namespace {

// Returns a reference into the map, so the map must outlive it. A missing key raises KeyError,
// unlike the optional settings, which stay unset.
const core::Json& required(const core::Json& p, const char* name) {
  const auto it = p.find(name);
  if (it == p.end()) throw core::KeyError(core::quoted_text(name));
  return *it;
}

double number(const core::Json& v, const char* name) {
  if (!v.is_number()) throw core::TypeError(std::string("shared-border setting ") + name + " must be a number");
  return v.get<double>();
}

// A number counts as true unless it equals zero, so 0.5 and -1 both switch the flag on.
bool flag(const core::Json& v, const char* name) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  throw core::TypeError(std::string("shared-border setting ") + name + " must be a flag");
}

// Only an absent key gives an empty value; a key that is present but not a number raises
// TypeError.
std::optional<double> optional_number(const core::Json& p, const char* name) {
  const auto it = p.find(name);
  if (it == p.end()) return std::nullopt;
  return number(*it, name);
}

}  // namespace

// Whether sigma, corner_deg and unit are present is not checked against keys here; fit_chain_keys
// raises KeyError when it finds one unset.
AbutParams AbutParams::from_json(const core::Json& p) {
  if (!p.is_object()) throw core::TypeError("shared-border settings must be a map");
  AbutParams r;
  struct Field {
    const char* name;
    double AbutParams::*member;
  };
  static constexpr Field numbers[] = {
      {"err", &AbutParams::err},
      {"max_turn", &AbutParams::max_turn},
      {"corner_window", &AbutParams::corner_window},
      {"corner_angle", &AbutParams::corner_angle},
      {"corner_conc", &AbutParams::corner_conc},
      {"curve_sigma", &AbutParams::curve_sigma},
      {"line_len", &AbutParams::line_len},
      {"line_band", &AbutParams::line_band},
      {"line_dev", &AbutParams::line_dev},
      {"detect_sigma", &AbutParams::detect_sigma},
      {"arc_tol", &AbutParams::arc_tol},
      {"line_radius", &AbutParams::line_radius},
      {"min_seg", &AbutParams::min_seg},
      {"unshrink", &AbutParams::unshrink},
  };
  for (const Field& f : numbers) r.*f.member = number(required(p, f.name), f.name);
  r.small_loops = flag(required(p, "small_loops"), "small_loops");
  if (const auto it = p.find("keys"); it != p.end()) r.keys = flag(*it, "keys");
  r.unit = optional_number(p, "unit");
  r.sigma = optional_number(p, "sigma");
  r.corner_deg = optional_number(p, "corner_deg");
  r.band = optional_number(p, "band");
  return r;
}

AbutParams abut_params(const tracer::TraceOptions& o, int factor, double scale) {
  AbutParams p;
  // Assigns the base part alone, so the fields that AbutParams adds keep their defaults unless the
  // key-point branch sets them.
  static_cast<contour::LoopFitSettings&>(p) = contour::fit_settings(o, scale);
  p.sharpen = 0.0;  // a sharpened corner would no longer match its neighbour's
  if (o.curve_fit_kind() == tracer::CurveFit::keys) {
    // The key-point fitter measures its tolerances in source pixels, not in reference pixels.
    const double unit = static_cast<double>(factor) * o.source_scale;
    p.keys = true;
    // fit_chain_keys also uses this as a length: an open chain shorter than two units becomes one
    // line.
    p.unit = unit;
    p.err = o.tolerance * unit;
    // The floor applies after scaling: with factor 4 and source_scale 0.5 the unit is 2, so a
    // curve_smooth of 0.2 gives 0.4 and is raised to 0.5.
    p.sigma = std::max(o.curve_smooth * unit, 0.5);
    p.corner_deg = o.corner_angle;
    p.arc_tol = o.arc_tol * unit;
    // Scaled by factor alone, without source_scale; a subpixel of 0.5 counts as 1, so factor 4
    // gives a band of 4.
    p.band = std::max(o.subpixel, 1.0) * factor;
  }
  return p;
}

}  // namespace vexel_svg::abut
