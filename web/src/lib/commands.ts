import { invoke } from './bridge';

const PREFIX = 'Error: ';

/**
 * Runs a page command. A failure becomes an Error whose message lacks one leading "Error: ",
 * so String(error) always reads "Error: ..." exactly once, whatever the native text began with.
 */
export async function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return await invoke<T>(name, args);
  } catch (failure) {
    const text = String(failure);
    throw new Error(text.startsWith(PREFIX) ? text.slice(PREFIX.length) : text);
  }
}
