import { Link as AriaLink, type LinkProps } from "react-aria-components";
import styles from "./Link.module.css";

export function Link(props: Omit<LinkProps, "className">) {
  return <AriaLink {...props} className={styles.link} />;
}
