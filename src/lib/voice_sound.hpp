// The voice and sound subsystems' hooks into the production pipeline: the voice list, the
// speaking rates, the licence test of local voices and the synthesis for the voice stage; the
// sound-effect library, the music looping and the custom music for the sound stage.
#pragma once

namespace qb {

// Fills the pipeline's voice and sound slots; call once at start, before the setup step.
void install_voice_and_sound();

}  // namespace qb
