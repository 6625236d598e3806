import { useState } from "react";
import { Alert, Badge, Button, Card, Spinner, Stack, Text } from "../kit";
import * as native from "../native";
import { CrashDialog } from "../crash/CrashDialog";
import type { GameController } from "../game/controller";
import { GamePanel, useGameState } from "../game/GamePanel";
import { useFormatter, useTexts } from "../texts";
import styles from "../frame/Frame.module.css";
import type { Account, SessionController, SessionState } from "./controller";

const openSite = (path: string) => void native.openSite(path).catch(() => undefined);

export function Restoring() {
  const t = useTexts("launcher");
  return (
    <div className={styles.loading}>
      <Spinner label={t("restoring")} />
    </div>
  );
}

export function SignInCard({ state, session }: { state: Extract<SessionState, { kind: "signedOut" | "signingIn" }>; session: SessionController }) {
  const t = useTexts("launcher.signIn");
  const { locale, errorText } = useFormatter();
  if (state.kind === "signingIn") {
    return (
      <Card title={t("title")}>
        <div className={styles.waiting}>
          <Spinner />
          <Text>{t("waiting")}</Text>
        </div>
        <Text size="sm" tone="muted">
          {t("waitingHint")}
        </Text>
        <div>
          <Button variant="secondary" onPress={session.cancelSignIn}>
            {t("cancel")}
          </Button>
        </div>
      </Card>
    );
  }
  return (
    <Card title={t("title")} description={t("description")}>
      {state.error !== undefined && <Alert tone="danger">{errorText(state.error)}</Alert>}
      <Stack direction="row" gap={3} wrap>
        <Button onPress={() => void session.signIn(locale)}>{t("submit")}</Button>
        {state.canRetry === true && (
          <Button variant="secondary" onPress={() => void session.restore()}>
            {t("retry")}
          </Button>
        )}
      </Stack>
    </Card>
  );
}

export interface AccountCardProps {
  account: Account;
  game: GameController;
  blocked: boolean;
  signOut: () => Promise<void>;
  endSessionOn: (code: string) => Promise<boolean>;
}

export function AccountCard({ account, game, blocked, signOut, endSessionOn }: AccountCardProps) {
  const t = useTexts("launcher.account");
  const { errorText } = useFormatter();
  const gameState = useGameState(game);
  const [signingOut, setSigningOut] = useState(false);
  const canPlay = !blocked && account.emailVerified && account.accessLevel !== "none";
  const busy = gameState.kind === "preparing" || gameState.kind === "launching";
  const pressSignOut = () => {
    setSigningOut(true);
    signOut().finally(() => setSigningOut(false));
  };
  return (
    <Card title={t("title")}>
      <div className={styles.accountRow}>
        <Text weight="medium">{account.email}</Text>
        <Badge tone={account.accessLevel === "none" ? "neutral" : "accent"}>{t(`access.${account.accessLevel}`)}</Badge>
      </div>
      {!account.emailVerified && (
        <Alert
          tone="warning"
          action={
            <Button variant="secondary" onPress={() => openSite("/account")}>
              {t("openAccount")}
            </Button>
          }
        >
          {errorText("email_not_verified")}
        </Alert>
      )}
      {account.accessLevel === "none" && <Alert tone="info">{errorText("no_access")}</Alert>}
      <CrashDialog game={gameState} endSessionOn={endSessionOn} />
      <GamePanel controller={game} canPlay={canPlay} />
      <Stack direction="row" gap={3} wrap>
        <Button variant="secondary" onPress={() => openSite("/account")}>
          {t("manage")}
        </Button>
        <Button variant="ghost" isDisabled={busy} isPending={signingOut} onPress={pressSignOut}>
          {t("signOut")}
        </Button>
      </Stack>
    </Card>
  );
}
