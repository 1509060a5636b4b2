// placeholder until the bar renderer lands
#include "runner/progress.hpp"
namespace tarnuq::progress {
// Only the length and position are stored; the style, hidden and message calls leave both
// untouched, and render returns an empty string for any width.
struct ProgressBar::State { uint64_t length = 0, position = 0; };
struct MultiProgress::State {};
bool terminal_usable() { return false; }
ProgressBar::ProgressBar(uint64_t length) : state_(std::make_unique<State>()) { state_->length = length; }
ProgressBar::~ProgressBar() = default;
void ProgressBar::set_style(const std::string&, const std::string&) {}
void ProgressBar::set_hidden() {}
// The position is not bounded by the length, so position() can exceed length() after enough
// increments.
void ProgressBar::inc(uint64_t d) { state_->position += d; }
void ProgressBar::set_position(uint64_t p) { state_->position = p; }
void ProgressBar::set_message(std::string) {}
void ProgressBar::reset() { state_->position = 0; }
// Finishing sets the position to the length whatever the message; reset puts it back to 0.
void ProgressBar::finish_with_message(std::string) { state_->position = state_->length; }
uint64_t ProgressBar::position() const { return state_->position; }
uint64_t ProgressBar::length() const { return state_->length; }
std::string ProgressBar::render(uint16_t) const { return {}; }
MultiProgress::MultiProgress() = default;
MultiProgress::~MultiProgress() = default;
void MultiProgress::add(const std::shared_ptr<ProgressBar>&) {}
void MultiProgress::insert(size_t, const std::shared_ptr<ProgressBar>&) {}
}  // namespace tarnuq::progress
