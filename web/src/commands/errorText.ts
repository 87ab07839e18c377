/**
 * The text a page shows for a failure: the message of an error object (an
 * Error, or the update commands' {code, message}), otherwise the value as text,
 * so a plain message string arrives unchanged.
 */
export function errorText(value: unknown): string {
  if (typeof value === 'object' && value !== null && 'message' in value) {
    const message = (value as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(value);
}
