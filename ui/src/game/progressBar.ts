import type { Locale } from "../locale";
import { count, megabytes } from "../texts/units";
import type { Progress } from "./state";

export interface BarView {
  /** Key under "launcher.game". */
  label: string;
  value?: number;
  done?: string;
  total?: string;
}

function percentage(done: number, total: number): number | undefined {
  return total > 0 ? Math.min((done / total) * 100, 100) : undefined;
}

function withValue(view: BarView, value: number | undefined): BarView {
  return value === undefined ? view : { ...view, value };
}

// What the progress bar shows for the latest record of a preparation.
export function barView(locale: Locale, progress: Progress | undefined, paused: boolean): BarView {
  if (progress === undefined || progress.phase === "launching") return { label: "fetching" };
  if (progress.phase === "downloading") {
    return withValue(
      {
        label: paused ? "paused" : "downloading",
        done: megabytes(locale, progress.doneBytes),
        total: megabytes(locale, progress.totalBytes),
      },
      percentage(progress.doneBytes, progress.totalBytes),
    );
  }
  const counted: BarView =
    progress.totalFiles > 0
      ? { label: progress.phase, done: count(locale, progress.doneFiles), total: count(locale, progress.totalFiles) }
      : { label: progress.phase };
  return withValue(counted, percentage(progress.doneFiles, progress.totalFiles));
}
