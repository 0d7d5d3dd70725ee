// The cost module sits below the modules that know the voices and the AI clips, so what it prices
// by is gathered here and handed to it: the voice catalogue a narration's provider is chosen from,
// the cloud sign-in of the moment, and the AI clips' prices of the video models.
#include "runner/cost_commands.hpp"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/cloud.hpp"
#include "commands/commands.hpp"
#include "imagegen/video_models.hpp"
#include "settings/settings.hpp"
#include "voice/voice.hpp"

namespace qb::runner {

std::vector<cost::VoiceInfo> priced_voices() {
    std::vector<cost::VoiceInfo> voices;
    for (auto& voice : voice::list_voices())
        voices.push_back({std::move(voice.id), std::move(voice.provider), std::move(voice.language)});
    return voices;
}

cost::EstimateInputs estimate_inputs(std::vector<cost::VoiceInfo> voices, bool signed_in) {
    cost::EstimateInputs inputs;
    inputs.voices = std::move(voices);
    inputs.signed_in = signed_in;
    inputs.clip_cost = [signed_in](const settings::AppSettings& profile, std::string_view video_type, double wanted) {
        return imagegen::estimate_video_clip_cost(profile, video_type, wanted, signed_in,
                                                  imagegen::video_model_kind_from_environment());
    };
    return inputs;
}

void register_cost_commands() {
    register_command("estimate_video_cost", [](const CommandContext&, const CommandArgs& args) -> Result<std::string> {
        const auto& given = args.json("settings");
        const auto inputs = estimate_inputs(priced_voices(), cloud::cloud_session()->is_signed_in());
        auto estimate = TRY(cost::estimate_video_cost(&given, settings::load_settings_global(), inputs));
        return json::write_compact(estimate);
    });
    register_command("list_production_costs", [](const CommandContext& c, const CommandArgs&) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return json::write_compact(TRY(cost::list_production_costs(*state, priced_voices())));
    });
    register_command("get_production_cost", [](const CommandContext& c, const CommandArgs& a) -> Result<std::string> {
        auto* state = TRY(state_of(c));
        return json::write_compact(TRY(cost::get_production_cost(*state, a.text("id"), priced_voices())));
    });
}

}  // namespace qb::runner
