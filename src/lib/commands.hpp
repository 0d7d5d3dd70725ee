// Installs every command body the build has into the router, once at start.
#pragma once

namespace qb {

// Registers the bodies of all built modules; commands of modules not yet built keep answering
// that they are not available. Safe to call more than once.
void register_all_commands();

// The providers of the switched-off developer mode, in their fixed order.
inline constexpr const char* provider_names[] = {"anthropic", "openai",     "gemini", "openrouter",
                                                 "ollama",    "openai_compatible", "elevenlabs", "pexels",
                                                 "pixabay",   "fal",        "youtube"};

}  // namespace qb
