// The download-speed choice: none, or megabytes per second (a megabyte of 1,000,000 bytes), kept
// in the page's local storage.

export const LIMIT_KEY = "quillmor.downloadLimit";
export const LIMIT_CHOICES = [1, 2, 5, 10, 20] as const;

export type LimitChoice = (typeof LIMIT_CHOICES)[number] | null;

function offered(value: number): LimitChoice {
  return (LIMIT_CHOICES as readonly number[]).includes(value) ? (value as LimitChoice) : null;
}

// A stored value that is no longer offered means no limit; it stays in storage as it is.
export function readLimit(storage: Storage | undefined = globalThis.localStorage): LimitChoice {
  try {
    const stored = storage?.getItem(LIMIT_KEY);
    return stored === null || stored === undefined || stored.trim() === "" ? null : offered(Number(stored));
  } catch {
    return null;
  }
}

export function writeLimit(choice: LimitChoice, storage: Storage | undefined = globalThis.localStorage): void {
  try {
    if (choice === null) storage?.removeItem(LIMIT_KEY);
    else storage?.setItem(LIMIT_KEY, String(choice));
  } catch {
    // A page without storage keeps the choice for this panel only.
  }
}

export const bytesPerSecond = (choice: LimitChoice): number | null => (choice === null ? null : choice * 1_000_000);

// The choice an option id of the select stands for.
export function choiceOf(id: string): LimitChoice {
  return id === "none" ? null : offered(Number(id));
}

export const idOf = (choice: LimitChoice): string => (choice === null ? "none" : String(choice));
