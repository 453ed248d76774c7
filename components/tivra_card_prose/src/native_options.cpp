#include "tivra_card_prose/native_options.hpp"

namespace tivra_card_prose::prose {

tivra_base::Json native_prompt_options(const CardProse& p, const std::vector<NativeOption>& options,
                                       const OptionRoleFn& role_of) {
  std::string prompt_text = p.headline + " " + p.work_context + " " + p.why_gated + " " + p.the_other_side;
  tivra_base::Json out = tivra_base::Json::array();
  for (const auto& option : options) {
    if (!option_is_presentable(option.label, prompt_text)) continue;
    tivra_base::Json o = tivra_base::Json::object();
    o["number"] = option.number;
    o["label"] = option.label;
    o["role"] = role_of ? role_of(option.label) : std::string("custom");
    o["synthetic"] = false;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace tivra_card_prose::prose
