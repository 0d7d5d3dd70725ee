// Every component of the library by its catalogue name.
import { cinematicPlate } from './cinematic_plate.js';
import { colorField } from './color_field.js';
import { footageCard3D } from './footage_card.js';
import { lowerTitle } from './lower_title.js';
import { testPattern } from './test_pattern.js';

export const components = { cinematicPlate, colorField, footageCard3D, lowerTitle, testPattern };
