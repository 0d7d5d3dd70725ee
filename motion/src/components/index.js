// Every component of the library by its catalogue name, and the catalogue the build writes
// from their entries.
import { cinematicPlate } from './cinematic_plate.js';
import { colorField } from './color_field.js';
import { lowerTitle } from './lower_title.js';
import { testPattern } from './test_pattern.js';
import { bespoke, bespokeOverlay } from './bespoke.js';
import * as text from './text.js';
import * as hybrid from './hybrid.js';
import * as overlays from './overlays.js';
import * as data from './data.js';
import * as documents from './documents.js';
import * as places from './places.js';
import * as concept from './concept.js';
import * as talk from './talk.js';
import * as film from './film.js';
import * as kit from './kit.js';
import * as core from './core.js';
import * as layers from './layers.js';
import * as talkKit from './talk_kit.js';
import { textRows } from './text_rows.js';

const definitions = [cinematicPlate, colorField, lowerTitle, ...[text, hybrid, overlays, data, documents, places, concept, talk, film, kit, core, layers, talkKit].flatMap((m) => Object.values(m))].filter(
  (d) => d && typeof d === 'object' && typeof d.name === 'string' && typeof d.create === 'function',
);

export const components = Object.fromEntries(definitions.map((d) => [d.name, d]));
// The calibration pattern draws for the program's own tests; the catalogue never offers it.
components.testPattern = testPattern;
// The AI-written one-off animations are placed by the program, never chosen from the catalogue.
components.bespoke = bespoke;
components.bespokeOverlay = bespokeOverlay;

// The catalogue entries in name order, without the drawing code, each with the rows where it
// draws its text.
export function catalogueEntries() {
  return definitions
    .map(({ create, ...entry }) => (textRows[entry.name] ? { ...entry, text_rows: textRows[entry.name] } : entry))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}
