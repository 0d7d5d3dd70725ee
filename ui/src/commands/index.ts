// The command layer: one function per command, named after it, with the command's arguments
// as parameters. Screens and stores call these, never the bridge itself. Each function returns
// the bridge's promise unchanged, so a failure reaches the caller as the error's display text.
export { updaterEnabled } from './updater';
