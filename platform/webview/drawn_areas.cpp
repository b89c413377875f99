#include "platform/webview/drawn_areas.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tev::webview {

namespace {

// Measures on each change of the page (a view replaced, a class changed, the window resized),
// on every frame while a marked surface moves or grows in an animation, so the outline follows a
// panel as it springs in, and where the animation ends. Reports only what changed.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'tev:' || location.host !== 'localhost') {
    return;
  }
  const handler = window.webkit.messageHandlers.tevDrawn;
  if (!handler) return;
  const limit = 64;
  let last = '';

  // The smallest corner, so the outline holds all of the surface. A length that cannot be read
  // counts as a square corner, which holds it too.
  function cornerRadius(style, width, height) {
    const side = Math.min(width, height);
    let smallest = side / 2;
    for (const corner of [style.borderTopLeftRadius, style.borderTopRightRadius,
                          style.borderBottomRightRadius, style.borderBottomLeftRadius]) {
      const text = String(corner).trim().split(/\s+/)[0];
      const value = parseFloat(text);
      const length = !isFinite(value) ? 0 : text.endsWith('%') ? side * value / 100 : value;
      smallest = Math.min(smallest, Math.max(0, length));
    }
    return smallest;
  }

  // A surface shows nothing while it or a box around it is fully transparent or hidden: a
  // corner button that its card reveals when hovered, say.
  function seeThrough(element, style) {
    if (style.visibility !== 'visible') return true;
    let opacity = 1;
    for (let up = element; up && opacity > 0; up = up.parentElement) {
      opacity *= parseFloat(getComputedStyle(up).opacity);
    }
    return !(opacity > 0);
  }

  // The animations that move or size a marked surface now; a meter's bars or a dot that pulses
  // forever inside one do not count.
  function moving(marked) {
    return document.getAnimations().filter(function (animation) {
      const effect = animation.effect;
      const target = effect && effect.target;
      if (animation.playState !== 'running' || !target) return false;
      if (!isFinite(effect.getComputedTiming().endTime)) return false;
      return marked.some(function (element) {
        return target === element || target.contains(element);
      });
    });
  }

  const followed = new WeakSet();
  let framed = false;

  function measure() {
    const marked = Array.prototype.slice.call(document.querySelectorAll('[data-tev-drawn]'));
    const areas = [];
    for (const element of marked) {
      const box = element.getBoundingClientRect();
      if (!(box.width > 0 && box.height > 0) || areas.length === limit) continue;
      const style = getComputedStyle(element);
      areas.push({ x: box.left, y: box.top, width: box.width, height: box.height,
                   radius: cornerRadius(style, box.width, box.height),
                   seeThrough: seeThrough(element, style) });
    }
    const report = JSON.stringify({ width: window.innerWidth, areas: areas });
    if (report !== last) {
      last = report;
      handler.postMessage(report).catch(function () {});
    }
    // Frame by frame while a surface moves, and once more where it comes to rest.
    for (const animation of moving(marked)) {
      if (!followed.has(animation)) {
        followed.add(animation);
        animation.finished.then(measure, measure);
      }
      if (!framed) {
        framed = true;
        requestAnimationFrame(function () {
          framed = false;
          measure();
        });
      }
    }
  }

  // Held by this world's global object: an observer that nothing holds is collected, and its
  // callback then stops, while the page goes on changing.
  const observer = new MutationObserver(function () { measure(); });
  Object.defineProperty(window, '__tevDrawnObserver', { value: observer });
  observer.observe(document, {
    subtree: true, childList: true, attributes: true, characterData: true,
  });
  for (const [target, event] of [[window, 'resize'], [document, 'animationstart'],
                                 [document, 'transitionstart']]) {
    target.addEventListener(event, function () { measure(); }, true);
  }
  // Hover and focus reveal a control without changing the page's markup, and without a
  // transition under reduced motion: measured as they happen, and once more after the frame
  // that restyles for them.
  for (const event of ['pointerover', 'pointerout', 'focusin', 'focusout']) {
    document.addEventListener(event, function () {
      measure();
      requestAnimationFrame(function () { measure(); });
    }, true);
  }
  measure();
})();
)JS";

constexpr double kLargest = 100'000;

std::optional<double> number(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (!std::isfinite(value) || std::abs(value) > kLargest) return std::nullopt;
  return value;
}

}  // namespace

std::string drawn_areas_script() { return std::string(kScript); }

std::optional<std::vector<DrawnArea>> parse_drawn_areas(std::string_view report) {
  const auto message = nlohmann::json::parse(report, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  const auto viewport = number(message, "width");
  const auto areas = message.find("areas");
  if (!viewport || *viewport <= 0 || areas == message.end() || !areas->is_array() ||
      areas->size() > kMaxDrawnAreas) {
    return std::nullopt;
  }
  std::vector<DrawnArea> parsed;
  for (const auto& area : *areas) {
    if (!area.is_object()) return std::nullopt;
    const auto x = number(area, "x");
    const auto y = number(area, "y");
    const auto width = number(area, "width");
    const auto height = number(area, "height");
    const auto radius = number(area, "radius");
    if (!x || !y || !width || !height || !radius || *width < 0 || *height < 0 || *radius < 0) {
      return std::nullopt;
    }
    auto visibility = DrawnVisibility::Shown;
    if (const auto see_through = area.find("seeThrough"); see_through != area.end()) {
      if (!see_through->is_boolean()) return std::nullopt;
      if (see_through->get<bool>()) visibility = DrawnVisibility::SeeThrough;
    }
    parsed.push_back({*viewport - (*x + *width), *y, *width, *height, *radius, visibility});
  }
  return parsed;
}

}  // namespace tev::webview
