/**
 * Every command the pages call: name → argument and result types. Each area
 * keeps its own interface; this one joins them, so a call with a wrong name,
 * a missing argument or a misread result fails to compile.
 */
import type { BytesCommandMap, CaptureCommandMap } from './capture';
import type { DataCommandMap, LibraryCommandMap } from './library';
import type { RecordingCommandMap } from './recording';
import type { ShellCommandMap } from './shell';
import type { UpdateCommandMap } from './update';

export interface CommandMap
  extends CaptureCommandMap, LibraryCommandMap, RecordingCommandMap, ShellCommandMap, UpdateCommandMap {}

export type CommandName = keyof CommandMap;
export type ArgsOf<K extends CommandName> = CommandMap[K]['args'];
export type ResultOf<K extends CommandName> = CommandMap[K]['result'];

export type DataCommandName = keyof DataCommandMap;
export type DataArgsOf<K extends DataCommandName> = DataCommandMap[K]['args'];
export type DataOf<K extends DataCommandName> = DataCommandMap[K]['data'];
export type DataResultOf<K extends DataCommandName> = DataCommandMap[K]['result'];

export type BytesCommandName = keyof BytesCommandMap;
export type BytesArgsOf<K extends BytesCommandName> = BytesCommandMap[K]['args'];

/** The argument list of a call: optional when every argument is optional. */
export type CallArgs<A> = Record<string, never> extends A ? [args?: A] : [args: A];
