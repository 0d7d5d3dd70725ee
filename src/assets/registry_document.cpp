// The resource registry as the program carries it: which free source to use for what, under
// which licence. Only "providers" is read; the other lists document what was weighed.
#include "assets/registry.hpp"

namespace qb::assets {

// Supplies the JSON text that registry() parses into the provider list. The order of the
// "providers" entries becomes the order of the lines in prompt_hint, while "weight" and "topics"
// steer the ranking. Each "id" has to equal, byte for byte, the provider id that candidates carry;
// otherwise that source is treated as unlisted, with priority 0.5 and no topic fit. The id
// "archive" is also named in provider_fits_topic, which gives it the year rule. Reading is strict
// and silent, so a slip in the syntax or in a required key empties the registry: every source then
// weighs 0.5 and the prompt names none.
std::string_view registry_document() {
    // Everything between the opening and closing `json` delimiters is content, so quotes and
    // parentheses need no escaping, but a C++ comment placed inside would become part of the JSON
    // and break the read. Topics have to be lower case, and one holding a blank is matched as a
    // phrase. When weights are changed, the gap between the largest and the smallest must stay
    // below the topic bonus of 1.0 for a fitting source to lead; here it is 1.05 - 0.5 = 0.55. The
    // weights also settle shared topics: "titanic" fits both wikimedia and archive, which get 1.8
    // and 1.6, so wikimedia goes first.
    static constexpr std::string_view document = R"json({
  "version": 1,
  "updated": "2026-11-21",
  "about": "QUILLBAY resource registry: which free source to use for what, under which licence. Read by assets::registry (provider ranking per topic) and usable in AI prompts via assets::registry::prompt_hint(). Human version: docs/editing/RESOURCES.md.",
  "providers": [
    {
      "id": "pexels",
      "name": "Pexels",
      "integrated": true,
      "kinds": ["video", "image"],
      "key": "pexels",
      "licence": "Pexels License – commercial use, no attribution required (credit appreciated)",
      "limits": "200 req/h, 20 000/month (free key)",
      "quality": "high – modern 1080p/4K b-roll, many portrait clips",
      "bestFor": ["people", "lifestyle", "business", "technology", "city", "nature", "food", "abstract"],
      "topics": [],
      "weight": 1.0
    },
    {
      "id": "pixabay",
      "name": "Pixabay",
      "integrated": true,
      "kinds": ["video", "image"],
      "key": "pixabay",
      "licence": "Pixabay Content License – commercial use, no attribution; no standalone redistribution",
      "limits": "100 req/60 s; download + cache (no hotlinking)",
      "quality": "medium-high, good nature/animals/abstract/motion backgrounds",
      "bestFor": ["nature", "animals", "landscapes", "abstract backgrounds", "weather", "travel"],
      "topics": [],
      "weight": 0.95
    },
    {
      "id": "nasa",
      "name": "NASA Image and Video Library",
      "integrated": true,
      "kinds": ["video", "image"],
      "key": null,
      "licence": "Public domain (US government work); no NASA logo endorsement, skip items with third-party © (done automatically)",
      "limits": "no published limit; be gentle (throttled 300 ms)",
      "quality": "very high for space; 1080p transcodes (~large.mp4); videos start with a slate → segments used",
      "bestFor": ["space", "rockets", "astronauts", "planets", "earth from orbit", "aviation", "climate/earth science", "space history"],
      "topics": ["space", "nasa", "rocket", "launch", "astronaut", "cosmonaut", "orbit", "planet", "moon", "lunar", "mars", "jupiter", "saturn", "venus", "mercury", "neptune", "uranus", "pluto", "galaxy", "nebula", "star", "stars", "sun", "solar", "comet", "asteroid", "meteor", "satellite", "telescope", "hubble", "webb", "apollo", "artemis", "shuttle", "iss", "space station", "spacewalk", "earth", "aurora", "hurricane", "eclipse", "universe", "cosmos", "black hole", "supernova", "aircraft", "aviation", "spacex", "gps"],
      "weight": 0.9
    },
    {
      "id": "wikimedia",
      "name": "Wikimedia Commons",
      "integrated": true,
      "kinds": ["video", "image"],
      "key": null,
      "licence": "per file: CC0 / PD / CC BY / CC BY-SA (credits list kept automatically); NC/ND/non-free rejected",
      "limits": "anonymous API is strict – throttled, 429 trips the source for 15 min",
      "quality": "photos: excellent for real places/people/objects/history; video: few but real (webm, 1080p transcodes)",
      "bestFor": ["history", "famous people", "buildings", "places", "artworks", "maps", "documents", "animals (species)", "science diagrams"],
      "topics": ["history", "historic", "historical", "century", "ancient", "medieval", "war", "battle", "king", "queen", "emperor", "president", "museum", "painting", "castle", "cathedral", "monument", "map", "titanic", "ship", "empire", "revolution", "archaeology", "species"],
      "weight": 0.8
    },
    {
      "id": "archive",
      "name": "Internet Archive (Prelinger, Universal Newsreels, FedFlix, NASA)",
      "integrated": true,
      "kinds": ["video"],
      "key": null,
      "licence": "only trusted PD collections AND explicit licenseurl (PD mark / CC0 / CC BY / CC BY-SA)",
      "limits": "polite use, throttled 800 ms; films are long → 12 s segments cut on download",
      "quality": "archival 1930s–1970s film, 4:3, 320–640 px – perfect for history/retro, poor for modern topics",
      "bestFor": ["20th century history", "newsreels", "WWII", "1950s life", "industry", "old cities", "retro ads", "early aviation/space"],
      "topics": ["history", "historic", "historical", "archive", "archival", "vintage", "retro", "newsreel", "war", "wwii", "ww2", "world war", "1920s", "1930s", "1940s", "1950s", "1960s", "1970s", "depression", "nazi", "churchill", "atomic", "cold war", "soviet", "factory", "industrial", "propaganda", "old", "classic", "titanic", "zeppelin", "hindenburg"],
      "weight": 0.6
    },
    {
      "id": "youtube",
      "name": "YouTube (Creative Commons only)",
      "integrated": true,
      "kinds": ["video"],
      "key": "youtube",
      "licence": "CC BY 3.0 – only videos YouTube labels 'Creative Commons Attribution' (search filter + videos.list status.license + yt-dlp re-check before download); credit 'Video: <channel> – <title>, CC BY, YouTube' added automatically",
      "limits": "Data API v3 free quota 10 000 units/day, search = 100 units → app caps itself at 9 000/day, first query per request only, cached per run",
      "quality": "real footage of real events, places, machines and nature, often 1080p; also many amateur clips, talking heads and burned-in text (the judge rejects those)",
      "bestFor": ["real events", "modern documentary", "real places and landmarks", "machines and vehicles", "nature and weather events", "science demonstrations"],
      "topics": [],
      "weight": 1.05
    },
    {
      "id": "openverse",
      "name": "Openverse",
      "integrated": true,
      "kinds": ["image", "audio"],
      "key": null,
      "licence": "server-side filter commercial+modification; CC0/PDM/CC BY/CC BY-SA",
      "limits": "anonymous: low rate limit, occasional 403/504 (retried once, then skipped)",
      "quality": "mixed (Flickr, museums); audio = Freesound/Jamendo/ccMixter",
      "bestFor": ["niche objects", "museum items", "photos of specific things"],
      "topics": [],
      "weight": 0.5
    }
  ],
  "music": [
    { "id": "user_music_dir", "integrated": true, "licence": "the user's own licensed tracks", "note": "used first when the music folder is set" },
    { "id": "ccmixter", "integrated": true, "licence": "CC BY / CC0 only (NC rejected)", "note": "searched by mood tags; credit line added automatically" },
    { "id": "cloud_music", "integrated": true, "licence": "generated for the production, owned by the user", "note": "composed from the production's mood and cues" },
    { "id": "freesound_music", "integrated": false, "licence": "CC0 / CC BY per sound", "note": "loops only; needs own API key" },
    { "id": "free_music_archive", "integrated": false, "licence": "mixed CC licences, many NC", "note": "licence must be checked per track" },
    { "id": "incompetech", "integrated": false, "licence": "CC BY 4.0", "note": "attribution line required in the description" },
    { "id": "youtube_audio_library", "integrated": false, "licence": "free for YouTube videos only", "note": "no API; not usable outside the platform" }
  ],
  "sfx": [
    { "id": "builtin_library", "integrated": true, "licence": "bundled with the program", "note": "whooshes, hits, risers, ambiences" },
    { "id": "synthesized", "integrated": true, "licence": "made by the program", "note": "tones, noise beds and clicks rendered with ffmpeg" },
    { "id": "freesound", "integrated": false, "licence": "CC0 / CC BY per sound (NC rejected)", "note": "needs own API key" },
    { "id": "sonniss_gdc", "integrated": false, "licence": "royalty-free bundle licence", "note": "download packs only, no API" }
  ],
  "graphics3d": [
    { "id": "poly_haven", "integrated": false, "licence": "CC0", "note": "HDRIs, textures and models", "api": "https://api.polyhaven.com" },
    { "id": "ambientcg", "integrated": false, "licence": "CC0", "note": "PBR materials", "api": "https://ambientcg.com/api/v2" },
    { "id": "kenney", "integrated": false, "licence": "CC0", "note": "low-poly asset packs, no API" },
    { "id": "sketchfab", "integrated": false, "licence": "per model (CC BY, CC BY-NC, ...)", "note": "download API needs login; NC models rejected", "api": "https://api.sketchfab.com/v3" },
    { "id": "nasa_3d", "integrated": false, "licence": "public domain (US government work)", "note": "spacecraft and planet models", "api": "https://nasa3d.arc.nasa.gov" },
    { "id": "smithsonian_3d", "integrated": false, "licence": "CC0 for open-access items", "note": "museum objects" },
    { "id": "motion_library", "integrated": true, "licence": "bundled with the program", "note": "the depth backgrounds and component models of the motion graphics" }
  ],
  "rejected": [
    { "id": "mixkit", "why": "no API; per-clip Free vs Restricted licence" },
    { "id": "coverr", "why": "API free only for non-paid apps, attribution/logo required" },
    { "id": "videvo", "why": "mixed licences, no suitable API" },
    { "id": "europeana", "why": "needs own API key; mostly stills; could be added later with reusability=open" },
    { "id": "library_of_congress", "why": "keyless JSON API but rights vary per item (needs manual review)" }
  ]
})json";
    // The view refers to a string literal, which lasts for the whole run, so callers may keep it
    // without copying the text. Since registry() parses it only once, all later lookups work on
    // the parsed records and not on this text.
    return document;
}

}  // namespace qb::assets
