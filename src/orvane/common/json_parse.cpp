#include "orvane/common/json_parse.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/common/member_slots.hpp"

namespace orvane::common {

namespace {

// Builds a document from parser events: the whole of it, or with `member` one top-level member at
// a time. Objects are filled through MemberSlots: nlohmann's own builder is quadratic in the
// members of an object.
class MemberReader final : public Json::json_sax_t {
 public:
  MemberReader(const std::function<void(std::string&&, Json&&)>* member, std::size_t max_depth)
      : member_(member), max_depth_(max_depth) {}

  Json take_document() { return std::move(document_); }

  bool null() override { return scalar(nullptr); }
  bool boolean(bool value) override { return scalar(value); }
  bool number_integer(number_integer_t value) override { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
  bool string(string_t& value) override { return scalar(std::move(value)); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (member_ != nullptr && open_.size() == 1) {
      name_ = std::move(name);
    } else {
      open_.back().pending = &open_.back().members->slot(std::move(name));  // a repeated name: the last value wins
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    if (const auto* parse = dynamic_cast<const Json::parse_error*>(&error)) throw *parse;
    throw Json::parse_error::create(101, position, error.what(), nullptr);
  }

 private:
  static constexpr std::size_t kIndexFrom = 16;

  struct Open {
    Json* container;
    Json* pending = nullptr;  // the slot of the member whose name was just read
    std::optional<MemberSlots> members;  // for an object
  };

  [[noreturn]] bool fail(const std::string& why) {
    throw Json::parse_error::create(113, 0, why, nullptr);
  }

  // Where the next value goes: the pending member slot, the end of an array, or the member itself.
  Json& place(Json&& value) {
    if (open_.empty()) {
      document_ = std::move(value);
      return document_;
    }
    if (member_ != nullptr && open_.size() == 1) {
      current_ = std::move(value);
      return current_;
    }
    Open& parent = open_.back();
    if (parent.container->is_array()) {
      parent.container->push_back(std::move(value));
      return parent.container->back();
    }
    *parent.pending = std::move(value);
    return *parent.pending;
  }

  bool scalar(Json&& value) {
    if (member_ != nullptr && open_.empty()) return fail("the document is not an object");
    place(std::move(value));
    if (member_ != nullptr && open_.size() == 1) hand_over();
    return true;
  }

  bool open(Json&& empty) {
    if (open_.size() >= max_depth_) return fail("nested deeper than " + std::to_string(max_depth_) + " levels");
    if (member_ != nullptr && open_.empty()) {
      if (!empty.is_object()) return fail("the document is not an object");
      open_.push_back({&top_});
      return true;
    }
    Json& container = place(std::move(empty));
    open_.push_back({&container});
    if (container.is_object()) open_.back().members.emplace(container);
    return true;
  }

  bool close() {
    open_.pop_back();
    if (member_ != nullptr && open_.size() == 1) hand_over();
    return true;
  }

  void hand_over() { (*member_)(std::move(name_), std::move(current_)); }

  const std::function<void(std::string&&, Json&&)>* member_;  // null: the whole document is built
  const std::size_t max_depth_;
  std::vector<Open> open_;
  Json top_ = Json::object();  // stays empty: members leave as soon as they are read
  std::string name_;
  Json current_;
  Json document_;
};

// nlohmann's lexer takes a NUL byte between tokens for the end of the input, so a document
// followed by a NUL read as complete whatever came after. A NUL in a text is refused already;
// one left in the input after a successful parse is trailing data.
void refuse_nul(std::string_view text) {
  if (const auto at = text.find('\0'); at != std::string_view::npos) {
    throw Json::parse_error::create(101, at + 1, "syntax error while parsing value - NUL byte; expected end of input",
                                    nullptr);
  }
}

}  // namespace

Json parse_json(std::string_view text, std::size_t max_depth) {
  // The parser is iterative; the depth check stops the document before anything recursive sees it.
  MemberReader reader(nullptr, max_depth);
  Json::sax_parse(text.begin(), text.end(), &reader);
  refuse_nul(text);
  return reader.take_document();
}

void parse_json_members(std::string_view text, const std::function<void(std::string&&, Json&&)>& member,
                        std::size_t max_depth) {
  MemberReader reader(&member, max_depth);
  Json::sax_parse(text.begin(), text.end(), &reader);
  refuse_nul(text);
}

}  // namespace orvane::common
