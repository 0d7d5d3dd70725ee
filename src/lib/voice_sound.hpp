// The sound subsystem's hooks into the production pipeline: the licensed music, the music
// looping, the music brief and the custom music for the sound stage.
#pragma once

namespace qb {

// Fills the pipeline's sound slots; call once at start, before the setup step.
void install_voice_and_sound();

}  // namespace qb
