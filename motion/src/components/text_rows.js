// Where each component draws its text, by frame shape: the rows (fractions of the frame height,
// top and bottom) over its whole life with the longest texts its schema allows, measured on the
// runtime page at the renderer's page sizes; an empty list for a shape in which it draws none.
// The captions keep clear of these rows. Written by the text-row test of the program
// (QB_REBASELINE=1 itest_motion --gtest_filter='ComponentTextRows.*'), which checks them against
// the drawn pixels.
export const textRows = {};
