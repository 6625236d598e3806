import { useEffect, useMemo, useState } from "react";
import { GameController } from "./game/controller";
import { GamePanel } from "./game/GamePanel";
import { Card, Heading, KitProvider, Text } from "./kit";
import { chooseLocale } from "./locale";
import { appVersion } from "./shell";
import { createFormatter, TextsProvider, useTexts } from "./texts";
import styles from "./frame/Frame.module.css";

export const PRODUCT_NAME = "Quillmor";

// The time zone the system reports when the page loads.
const TIME_ZONE = Intl.DateTimeFormat().resolvedOptions().timeZone;

function useLauncherVersion(): string | undefined {
  const [version, setVersion] = useState<string>();
  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setVersion(v),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

function Frame({ game }: { game: GameController }) {
  const t = useTexts("launcher");
  const version = useLauncherVersion();
  return (
    <main className={styles.column}>
      <header className={styles.header}>
        <Heading level={1}>{PRODUCT_NAME}</Heading>
      </header>
      <Card>
        <GamePanel controller={game} canPlay />
      </Card>
      <footer className={styles.footer}>
        <Text tone="muted" size="xs">
          {version !== undefined && t("version", { version })}
        </Text>
      </footer>
    </main>
  );
}

export function App() {
  const locale = chooseLocale();
  const formatter = useMemo(() => createFormatter(locale, TIME_ZONE), [locale]);
  const [game] = useState(() => new GameController(async () => false));
  useEffect(() => () => game.dispose(), [game]);
  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);
  return (
    <TextsProvider formatter={formatter}>
      <KitProvider locale={locale}>
        <Frame game={game} />
      </KitProvider>
    </TextsProvider>
  );
}
