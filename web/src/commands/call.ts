import { bridge } from '../bridge';
import type {
  ArgsOf,
  BytesArgsOf,
  BytesCommandName,
  CallArgs,
  CommandName,
  DataArgsOf,
  DataCommandName,
  DataOf,
  DataResultOf,
  ResultOf,
} from './map';

/**
 * Runs a command of the back end. Resolves with its result; rejects with its
 * failure value unchanged (a message string, or `{code, message}` for the
 * update commands).
 */
export async function call<K extends CommandName>(name: K, ...[args]: CallArgs<ArgsOf<K>>): Promise<ResultOf<K>> {
  return (await bridge().invoke(name, args ?? {})) as ResultOf<K>;
}

/**
 * The same with the arguments already written as JSON text (the text of an
 * `ArgsOf<K>`), by a writer that keeps the texts of large typed values (a
 * project's items) between calls.
 */
export async function callWithJson<K extends CommandName>(name: K, argsJson: string): Promise<ResultOf<K>> {
  return (await bridge().invokeJson(name, argsJson)) as ResultOf<K>;
}

/** The same with raw bytes sent beside the arguments. */
export async function callWithData<K extends DataCommandName>(
  name: K,
  args: DataArgsOf<K>,
  data: DataOf<K>,
): Promise<DataResultOf<K>> {
  return (await bridge().invokeWithData(name, args, data)) as DataResultOf<K>;
}

/** Whether this page can send raw bytes (`callWithData`). */
export function sendsData(): boolean {
  return bridge().sendsData === true;
}

/** The same for the command answering raw bytes. */
export async function callBytes<K extends BytesCommandName>(
  name: K,
  ...[args]: CallArgs<BytesArgsOf<K>>
): Promise<ArrayBuffer> {
  return bridge().invokeBytes(name, args ?? {});
}

/** Hands back a buffer from `callBytes` that the page no longer reads, for the next answer. */
export function spareBytes(buffer: ArrayBuffer): void {
  bridge().spareBytes(buffer);
}
