import { useEffect, useState, useSyncExternalStore } from "react";
import { Alert, Badge, Button, Heading, Link, Spinner, Stack, Text } from "../kit";
import * as native from "../native";
import { GameController } from "../game/controller";
import type { Locale } from "../locale";
import { appVersion, isInsideShell } from "../shell";
import type { SessionController } from "../session/controller";
import { AccountCard, Restoring, SignInCard } from "../session/screens";
import { useFormatter, useTexts } from "../texts";
import { count, percent } from "../texts/units";
import styles from "./Frame.module.css";
import { type LauncherStatus, StatusPoller, type StatusState } from "./status";
import { type UpdateState, UpdateController } from "./updates";
import { isNewer, isOlder } from "./version";

export const PRODUCT_NAME = "Quillmor";

const openSite = (path: string) => void native.openSite(path).catch(() => undefined);

interface Store<T> {
  subscribe: (listener: () => void) => () => void;
  getState: () => T;
}

function useStore<T>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.getState);
}

// Made once for the page and started while the frame is shown.
function usePageControllers(session: SessionController) {
  const [made] = useState(() => ({
    status: new StatusPoller(),
    updates: new UpdateController(),
    game: new GameController(session.endSessionOn),
  }));
  useEffect(() => {
    made.status.start();
    made.updates.start();
    return () => {
      made.status.stop();
      made.updates.stop();
    };
  }, [made]);
  useEffect(() => () => made.game.dispose(), [made]);
  return made;
}

function useLauncherVersion(): string | undefined {
  const [version, setVersion] = useState<string>();
  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && typeof v === "string" && setVersion(v),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

function ServerBadge({ poll }: { poll: StatusState }) {
  const t = useTexts("launcher.server");
  const { locale } = useFormatter();
  const { status } = poll;
  if (status === undefined) return poll.problem !== undefined ? <Badge tone="warning">{t("unknown")}</Badge> : null;
  if (status.maintenance.active) return <Badge tone="warning">{t("maintenance")}</Badge>;
  if (status.playersOnline === undefined) return <Badge tone="danger">{t("offline")}</Badge>;
  return <Badge tone="success">{t("online", { count: count(locale, status.playersOnline) })}</Badge>;
}

function untilText(locale: Locale, timeZone: string, until: string | undefined): string | undefined {
  if (until === undefined) return undefined;
  const time = new Date(until);
  if (Number.isNaN(time.getTime()) || time.getTime() <= Date.now()) return undefined;
  return new Intl.DateTimeFormat(locale, { dateStyle: "long", timeStyle: "short", timeZone }).format(time);
}

function MaintenanceNotice({ status }: { status: LauncherStatus }) {
  const t = useTexts("launcher.status");
  const { locale, timeZone } = useFormatter();
  const message = status.maintenance.message?.[locale];
  const until = untilText(locale, timeZone, status.maintenance.until);
  return (
    <Alert tone="warning" title={t("maintenanceTitle")}>
      <Stack gap={1}>
        <Text size="sm">{message ?? t("maintenanceText")}</Text>
        {until !== undefined && <Text size="sm">{t("maintenanceUntil", { until })}</Text>}
      </Stack>
    </Alert>
  );
}

interface BannerProps {
  update: UpdateState;
  install: () => void;
  version: string | undefined;
  required: string | undefined;
  outdated: boolean;
}

function UpdateBanner({ update, install, version, required, outdated }: BannerProps) {
  const t = useTexts("launcher");
  const { locale, errorText } = useFormatter();
  const outdatedKnown = outdated && version !== undefined && required !== undefined;
  const versions = { version: version ?? "", required: required ?? "" };
  if (update.kind === "installing") {
    const { progress } = update;
    const total = progress?.total ?? 0;
    const text =
      progress !== null && total > 0
        ? progress.downloaded >= total
          ? t("update.restarting")
          : t("update.downloadingProgress", { percent: percent(locale, progress.downloaded / total) })
        : t("update.downloading");
    return (
      <Alert tone="info" title={t("update.title")}>
        <div className={styles.waiting}>
          <Spinner size="sm" />
          <Text size="sm">{text}</Text>
        </div>
      </Alert>
    );
  }
  if (update.kind === "failed") {
    return (
      <Alert
        tone="danger"
        title={outdatedKnown ? t("status.outdatedTitle") : t("update.failedTitle")}
        action={
          <Button variant="secondary" onPress={install}>
            {t("update.retry")}
          </Button>
        }
      >
        <Stack gap={2} align="flex-start">
          {outdatedKnown && <Text size="sm">{t("status.outdatedUpdate", versions)}</Text>}
          <Text size="sm">{errorText(update.error)}</Text>
          <Link onPress={() => openSite("/download")}>{t("update.download")}</Link>
        </Stack>
      </Alert>
    );
  }
  if (outdatedKnown) {
    const available = update.kind === "available";
    return (
      <Alert
        tone="danger"
        title={t("status.outdatedTitle")}
        action={
          available ? (
            <Button onPress={install}>{t("update.install")}</Button>
          ) : (
            <Button variant="secondary" onPress={() => openSite("/download")}>
              {t("status.download")}
            </Button>
          )
        }
      >
        <Text size="sm">{available ? t("status.outdatedUpdate", versions) : t("status.outdatedText", versions)}</Text>
      </Alert>
    );
  }
  if (update.kind === "available") {
    return (
      <Alert tone="info" title={t("update.title")} action={<Button onPress={install}>{t("update.install")}</Button>}>
        <Text size="sm">{t("update.text", { version: update.version })}</Text>
      </Alert>
    );
  }
  return null;
}

function Footer({ version, status }: { version: string | undefined; status: LauncherStatus | undefined }) {
  const t = useTexts("launcher");
  const latest = status?.latestLauncherVersion;
  const newer = version !== undefined && latest !== undefined && isNewer(latest, version);
  return (
    <footer className={styles.footer}>
      <Text tone="muted" size="xs">
        {version !== undefined && t("version", { version })}
        {newer && ` · ${t("updateAvailable", { version: latest })}`}
      </Text>
      {!isInsideShell() && (
        <Text tone="muted" size="xs">
          {t("browserPreview")}
        </Text>
      )}
    </footer>
  );
}

export function PageFrame({ session }: { session: SessionController }) {
  const controllers = usePageControllers(session);
  const poll = useStore(controllers.status);
  const update = useStore(controllers.updates);
  const state = useStore(session);
  const version = useLauncherVersion();
  const { status } = poll;
  const required = status?.minLauncherVersion;
  const maintenance = status?.maintenance.active === true;
  const outdated = version !== undefined && required !== undefined && isOlder(version, required);
  const install = () => void controllers.updates.install();
  return (
    <main className={styles.column}>
      <header className={styles.header}>
        <Heading level={1}>{PRODUCT_NAME}</Heading>
        <ServerBadge poll={poll} />
      </header>
      <Stack gap={5}>
        {maintenance && status !== undefined && <MaintenanceNotice status={status} />}
        <UpdateBanner update={update} install={install} version={version} required={required} outdated={outdated} />
        {state.kind === "restoring" && <Restoring />}
        {(state.kind === "signedOut" || state.kind === "signingIn") && <SignInCard state={state} session={session} />}
        {state.kind === "signedIn" && (
          <AccountCard
            account={state.account}
            game={controllers.game}
            blocked={maintenance || outdated}
            signOut={session.signOut}
            endSessionOn={session.endSessionOn}
          />
        )}
      </Stack>
      <Footer version={version} status={status} />
    </main>
  );
}
