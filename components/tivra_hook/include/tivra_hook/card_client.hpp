#pragma once
// The hook's side of the card server on 127.0.0.1: claiming an earlier
// approval, posting a permission card, posting an AskUserQuestion choice
// card. One plain HTTP/1.1 request per connection, 5 s read and write
// time-outs, never retried. A server on the port whose socket is not this
// user's is treated as no server: nothing is sent to it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tivra_approval_pipeline/contract.hpp"
#include "tivra_base/json.hpp"
#include "tivra_hook/answer.hpp"
#include "tivra_hook/risk.hpp"
#include "tivra_hook/tabs.hpp"

namespace tivra_ride1_hook {

inline constexpr std::uint16_t kDefaultAskPort = 8097;

std::uint16_t ask_port();

// Parses a raw HTTP response for `path`: the JSON body of a 200, or the
// error text.
std::expected<tivra_base::Json, std::string> parse_http_response(const std::string& path, std::string_view raw);
std::expected<tivra_base::Json, std::string> post_json(const std::string& path, const tivra_base::Json& body);

// Where a gated call runs: the window it is asked from and the folder it
// runs in. Its card is posted for that place and its claim takes only an
// approval posted for it, so the same command in another tab or folder
// never runs on this card's answer.
struct CallPlace {
  WindowIdentity window;
  std::string work_folder;
};

// {"gate_key", "window", "work_folder"}; with `window_untold`, the window
// is "@detached" (what an earlier card server scopes to: nothing) and
// "window_untold": true asks the server to look at every window's asks
// for the folder and take none.
tivra_base::Json claim_body(const std::string& gate_key, const CallPlace& place, bool window_untold = false);
// What the owner has said on the phone about this very call.
struct PriorAnswer {
  enum class Kind {
    Approved,  // approved, and the approval is now consumed
    Declined,  // declined, recently enough that the No still stands
    Pending,   // a card for it waits for the owner's answer
    Nothing,   // nothing to claim
    // The card server was reached but its answer could not be had (none
    // in time, a busy server, a store error, a reply that does not read):
    // whether the owner has answered can't be told.
    Untold,
  };
  Kind kind = Kind::Nothing;
  std::string ask_id;    // the card's, when known
  std::string headline;  // the waiting card's headline, when known
  // Nothing only: the owner declined this call before, long enough ago
  // that the No no longer stands. Only the owner may approve it now.
  bool declined_earlier = false;
  std::string untold_because;  // Untold only: what became of the request
};

// The error is a card server that is not there to ask (nothing of the
// owner's on the port).
std::expected<PriorAnswer, std::string> claim_prior_approval(const std::string& gate_key, const CallPlace& place);
// For a call whose tab tmux could not name: whether a card for the same
// call in the same folder still waits, or a No against it stands, from
// whichever tab. Never Approved: no approval is taken for an unknown tab.
std::expected<PriorAnswer, std::string> prior_answer_for_untold_tab(const std::string& gate_key,
                                                                    const std::string& work_folder);

tivra_base::Json card_options();
void insert_nz(tivra_base::Json& body, const char* key, const std::string& text);
std::string risk_class_from_risk(const std::string& risk_class);

enum class AskReplyOutcome { AutoApproved, Carded, Neither };
AskReplyOutcome outcome_for_ok_response(const tivra_base::Json& reply);

tivra_base::Json window_json(const WindowIdentity& window);

// A shell line longer than kPreviewWholeChars characters is shown as its
// first kPreviewHeadChars and last kPreviewTailChars characters with the
// number left out between them.
inline constexpr std::size_t kPreviewWholeChars = 2000;
inline constexpr std::size_t kPreviewHeadChars = 1400;
inline constexpr std::size_t kPreviewTailChars = 500;
// What the card shows as the action, whole (a text longer than
// kPreviewWholeChars cut visibly): a shell call's line (every command it
// runs), a file tool's path, another tool's arguments where its risk
// target is a cut of them.
std::string card_command_preview(const std::string& tool_name, const tivra_base::Json& tool_input, const RiskView& risk);
tivra_base::Json permission_card_body(const tivra_approval_pipeline::CardReceipt& receipt, const std::string& gate_key,
                                      const CallPlace& place, const RiskView& risk, const std::string& command_preview);

// Posts the card and gives the agent's answer (through fail-open when the
// card cannot be placed).
HookAnswer post_permission_card(const tivra_approval_pipeline::CardReceipt& receipt, const std::string& tool_name,
                                const tivra_base::Json& tool_input, const std::string& gate_key, const RiskView& risk,
                                const CallPlace& place);

struct QuestionCard {
  std::string question;
  tivra_base::Json options = tivra_base::Json::array();
};

std::optional<QuestionCard> ask_user_question_card(const tivra_base::Json& tool_input);
tivra_base::Json choice_card_body(const QuestionCard& card, const std::string& gate_key, const WindowIdentity& window);
// The AskUserQuestion road: always allows; carded when it can be.
HookAnswer answer_ask_user_question(const tivra_base::Json& tool_input);

}  // namespace tivra_ride1_hook
