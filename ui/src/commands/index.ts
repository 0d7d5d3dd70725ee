// The command layer: one function per command, named after it, with the command's arguments
// as parameters in their order; optional arguments left out are sent as null. Screens and
// stores call these, never the bridge itself. Each function returns the bridge's promise
// unchanged, so a failure reaches the caller as the error's display text.
export * from './library';
export * from './cloud';
export * from './productions';
export * from './catalog';
export * from './edits';
export * from './events';
export * from './cloudCalls';
export * from './shell';
export * from './types';
